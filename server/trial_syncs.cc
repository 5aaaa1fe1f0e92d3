// Syncs: started per source, advancing over the sync time, a mirror's finished sync adding its snapshot.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

Reply TrialModel::SyncCran(Ctx&) {
  if (offline_) return Unavailable();
  std::vector<Source*> list;
  for (auto& s : sources_)
    if (s.type == SourceType::kCran) list.push_back(&s);
  return StartSyncs(list);
}

Reply TrialModel::SyncPypi(Ctx&) {
  if (offline_) return Unavailable();
  std::vector<Source*> list;
  for (auto& s : sources_)
    if (s.type == SourceType::kPypi) list.push_back(&s);
  return StartSyncs(list);
}

Reply TrialModel::SyncBioc(Ctx& c) {
  if (offline_) return Unavailable();
  std::string name = Str(c.Body(), "source_name");
  std::vector<Source*> list;
  // Without source_name every Bioconductor source is synced. A name that belongs to a source of
  // another type matches nothing and gets the same error as an unknown one.
  for (auto& s : sources_)
    if (s.type == SourceType::kBioconductor && (name.empty() || s.name == name)) list.push_back(&s);
  if (!name.empty() && list.empty()) return Error(4, "Unable to locate Bioconductor source '" + name + "'.");
  return StartSyncs(list);
}

Reply TrialModel::BiocVersions(Ctx&) {
  J a = J::array();
  for (const auto& r : BiocReleases()) {
    J v{{"version", r.version}};
    if (r.devel) v["devel"] = true;
    if (r.release) v["release"] = true;
    v["types"] = {"bioc", "data/annotation", "data/experiment", "workflows"};
    v["additional_types"] = {"books"};
    a.push_back(v);
  }
  return Json(a);
}

Reply TrialModel::StartSyncs(const std::vector<Source*>& sources) {
  J out = J::array();
  for (Source* s : sources) {
    const Sync* running = nullptr;
    // A sync counts as running until FinishSyncs marks it recorded. A second request in that time
    // gets the GUID of the first, so a source does not have two at once.
    for (const auto& [g, sy] : syncs_)
      if (sy.source_id == s->id && !sy.recorded) running = &sy;
    if (running) {
      out.push_back({{"error", ""},
                     {"source_id", s->id},
                     {"source_name", s->name},
                     {"progress_guid", running->guid},
                     {"started_new_sync", false}});
      continue;
    }
    Sync sy;
    sy.guid = NewGuid();
    sy.id = next_id_++;
    sy.source_id = s->id;
    // Progress is measured on the steady clock, which a change of the system time does not move;
    // the Unix time is kept beside it for the dates that are reported.
    sy.started = std::chrono::steady_clock::now();
    sy.started_unix = Now();
    syncs_[sy.guid] = sy;
    out.push_back({{"error", ""},
                   {"source_id", s->id},
                   {"source_name", s->name},
                   {"progress_guid", sy.guid},
                   {"started_new_sync", true}});
  }
  return Json(out);
}

Reply TrialModel::SyncProgress(Ctx& c) {
  auto it = syncs_.find(c.Arg());
  if (it == syncs_.end()) return Error(4);
  const Sync& sy = it->second;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sy.started).count();
  // The fraction done, held at 1. A sync time of 0 or less counts as finished at once, which also
  // avoids the division.
  double f = std::min(1.0, sync_seconds_ > 0 ? elapsed / sync_seconds_ : 1.0);
  bool done = f >= 1.0;
  // Counts the records done when their kind is handled between the fractions from and to. At f =
  // 0.35 inserts, spread over 0 to 0.7, give 900 of 1800, while deletes, which begin at 0.5, are
  // clamped to 0.
  auto part = [&](int64_t total, double from, double to) {
    double g = std::clamp((f - from) / (to - from), 0.0, 1.0);
    return static_cast<int64_t>(static_cast<double>(total) * g);
  };
  const int64_t snapshots = 4, inserts = 1800, deletes = 12, macros = 4, updates = 240;
  J rec{{"id", sy.id},
        {"source_id", sy.source_id},
        {"progress_guid", sy.guid},
        {"checkpoint_guid", sy.guid},
        {"checkpoint_id", sy.id},
        {"started", Rfc3339(sy.started_unix)},
        {"completed", done ? J(Rfc3339(sy.started_unix + static_cast<int64_t>(sync_seconds_))) : J(nullptr)},
        {"stage", done ? 5 : 1 + static_cast<int>(f * 4)},
        {"error", nullptr},
        {"done_records", part(inserts, 0, 1)},
        {"total_records", inserts},
        {"total_snapshots", snapshots},
        {"done_snapshots", part(snapshots, 0, 1)},
        {"total_inserts", inserts},
        {"done_inserts", part(inserts, 0, 0.7)},
        {"total_deletes", deletes},
        {"done_deletes", part(deletes, 0.5, 0.8)},
        {"total_macros", macros},
        {"done_macros", part(macros, 0.7, 0.95)},
        {"total_updates", updates},
        {"done_updates", part(updates, 0.6, 1)}};
  return Json(J::array({rec}));
}

void TrialModel::FinishSyncs() {
  auto now = std::chrono::steady_clock::now();
  for (auto& [g, sy] : syncs_) {
    if (sy.recorded || std::chrono::duration<double>(now - sy.started).count() < sync_seconds_) continue;
    // Set before the source is looked up, so a sync whose source is gone is closed too and not
    // tried again on the next call.
    sy.recorded = true;
    if (Source* s = FindSource(sy.source_id)) {
      // The planned end, not the time of this call, so it agrees with completed in SyncProgress
      // however late the call comes. The count of added packages likewise repeats the inserts
      // total there.
      s->last_sync = sy.started_unix + static_cast<int64_t>(sync_seconds_);
      Tx& t = NewTx(s->id, TxType::kSync, "sync");
      t.published = s->last_sync;
      t.added = 1800;
    }
  }
}

}  // namespace kelvo::trial

// A source's packages: listing, removing and archiving them, and curated CRAN's additions and updates.
#include <functional>
#include <set>

#include "trial_model.h"

namespace kelvo::trial {

namespace {

// A package as a curated add or update lists it: its record with what the plan says of it.
J CuratedEntry(const J& record, uint64_t id, bool requested) {
  J j = J{{"package_id", id}, {"suggests_flag", false}, {"requested", requested}};
  // Copied after the three plan fields, so where the record has a key of the same name, the
  // record's value wins.
  for (auto& [k, v] : record.items()) j[k] = v;
  return j;
}

}  // namespace

Reply TrialModel::SourcePackages(Ctx& c) {
  // The two filters combine. name must match exactly, case included; name_like is a substring test
  // that ignores case, so "PLY" finds "dplyr".
  std::string name = c.Q("name"), like = Lower(c.Q("name_like"));
  std::vector<const Package*> all;
  for (const Package* p : Live(c.source->id)) {
    if (!name.empty() && p->name != name) continue;
    if (!like.empty() && Lower(p->name).find(like) == std::string::npos) continue;
    all.push_back(p);
  }
  // Paging comes after filtering, so a page counts matching packages rather than all of the
  // source's.
  auto [from, to] = PageRange(c.query, all.size());
  J a = J::array();
  for (size_t i = from; i < to; ++i) a.push_back(PackageJson(*all[i]));
  return Json(a);
}

// Scopes: "all" every version, "version" the named one, otherwise the versions not archived.
Reply TrialModel::RemovePackage(Ctx& c) {
  auto b = c.Body();
  std::string scope = Str(b, "scope"), version = Str(b, "version");
  // Archived versions count as live here; deleted ones do not. That lets the scopes "all" and
  // "version" remove an archived version.
  std::vector<Package*> live;
  for (auto& p : packages_)
    if (p.source_id == c.source->id && p.name == c.Arg() && !p.tran_delete) live.push_back(&p);
  if (live.empty()) return Error(9);
  std::vector<Package*> doomed;
  // With 1.0 archived and 1.1 not, "all" takes both, "version" naming 1.0 takes just 1.0, and any
  // other scope takes just 1.1.
  for (Package* p : live)
    if (scope == "all" || (scope == "version" ? p->version == version : !p->tran_archive))
      doomed.push_back(p);
  // Tested before NewTx, so a request that matches nothing leaves no transaction behind.
  if (doomed.empty()) return Error(9);
  Tx& t = NewTx(c.source->id, TxType::kDelete, "remove");
  t.tag = Str(b, "comment");
  // Removal is a mark: the entry stays in packages_ and records the transaction that deleted it.
  // The collected pointers hold because nothing is added to packages_ in between.
  for (Package* p : doomed) p->tran_delete = t.id, ++t.removed;
  return NoContent();
}

Reply TrialModel::ArchivePackage(Ctx& c) {
  // Takes just the entries with no distro, so those for a distro stay as they are. Versions
  // already archived are skipped too, which makes a repeated call end in error 10 rather than an
  // empty transaction.
  std::vector<Package*> live;
  for (auto& p : packages_)
    if (p.source_id == c.source->id && p.name == c.Arg() && !p.tran_delete && !p.tran_archive &&
        p.distro.empty())
      live.push_back(&p);
  if (live.empty()) return Error(10);
  Tx& t = NewTx(c.source->id, TxType::kArchive, "archive");
  for (Package* p : live) p->tran_archive = t.id, ++t.archived;
  return NoContent();
}

// The snapshot day a transaction names: a date picks the newest snapshot on or before it, a sync
// transaction's number its day. Nothing when there is none.
std::optional<std::string> TrialModel::SnapshotDay(const std::string& tx) {
  if (tx.empty()) return SnapshotDays().back();
  std::string day;
  // Days compare as text, which works because year, month and day stand in that order. The last
  // match wins, so the list must be ascending: with 2026-01-01 and 2026-02-01, a request for
  // 2026-01-20 gives 2026-01-01.
  for (const auto& d : SnapshotDays())
    if (d <= tx) day = d;
  // Runs after the date comparison so that the day of a matching sync transaction replaces
  // whatever that comparison left.
  if (AllDigits(tx))
    for (const auto& t : txs_)
      if (t.type == TxType::kSync && std::to_string(t.id) == tx) day = Day(t.published);
  if (day.empty()) return std::nullopt;
  return day;
}

// The requested packages and, depth first, what they import (and suggest, when asked) that the source
// lacks; each with whether it was asked for.
std::vector<std::pair<const CranPackage*, bool>> TrialModel::CuratedPlan(const Source& s,
                                                                         const nlohmann::json& b) {
  bool suggests = b.value("suggests", false);
  std::vector<std::pair<const CranPackage*, bool>> plan;
  std::set<std::string> seen;
  // Seeding the set with the names the source has keeps them out of the plan. Their imports are
  // not followed either, since visit stops at a seen name.
  for (const auto* p : Live(s.id)) seen.insert(p->name);
  std::function<void(const CranPackage*, bool)> visit = [&](const CranPackage* p, bool req) {
    // The name is recorded before its imports are visited, so packages that import each other end
    // the recursion instead of looping. A name FindCran does not know arrives as null and is
    // dropped.
    if (!p || !seen.insert(p->name).second) return;
    plan.emplace_back(p, req);
    for (const char* d : p->imports) visit(FindCran(d), false);
    // Suggestions are followed from requested packages alone. Those visited here get false, so
    // their imports join the plan but their own suggestions do not.
    if (req && suggests)
      for (const char* d : p->suggests) visit(FindCran(d), false);
  };
  for (const auto& v : b.value("packages", nlohmann::json::array()))
    visit(FindCran(v.get<std::string>()), true);
  return plan;
}

Reply TrialModel::CuratedAdd(Ctx& c) {
  Source& s = *c.source;
  if (s.type != SourceType::kCuratedCran)
    return Error(14, "The source '" + s.name + "' is not a curated CRAN source.");
  auto b = c.Body();
  std::string tx = b.value("transaction", std::string());
  auto day = SnapshotDay(tx);
  if (!day) return Error(14, "No CRAN snapshot at or before '" + tx + "'.");
  // The same day is accepted. A source at 2026-02-01 refuses a request that resolves to
  // 2026-01-01, so adding cannot move the source's snapshot backwards.
  if (!s.snapshot.empty() && *day < s.snapshot)
    return Error(14, "The source '" + s.name + "' is at snapshot " + s.snapshot +
                         "; packages can only be added from that snapshot or a later one (use update).");
  // CuratedPlan silently skips unknown names, so they have to be caught here, before a transaction
  // exists.
  for (const auto& v : b.value("packages", nlohmann::json::array()))
    if (!FindCran(v.get<std::string>()))
      return Error(36, "Unknown package name: '" + v.get<std::string>() + "'.");
  bool dry = b.value("dryrun", false);
  auto plan = CuratedPlan(s, b);
  J list = J::array();
  // Null in a dry run or when nothing is missing; the reply then gives id 0. When packages are
  // stored below, it is set.
  Tx* t = !dry && !plan.empty() ? &NewTx(s.id, TxType::kCranAdd, "add") : nullptr;
  for (const auto& [p, req] : plan) {
    Package pk;
    // A dry run uses up ids as well, so the ids it shows are not given out again by the real run.
    pk.id = next_id_++;
    pk.source_id = s.id;
    pk.name = p->name;
    pk.version = CranVersion(*p, *day);
    pk.checksum = HexDigest(pk.name + pk.version);
    pk.tran_create = t ? t->id : 0;
    pk.occurred = Now();
    list.push_back(CuratedEntry(PackageRecordJson(pk), pk.id, req));
    if (!dry) packages_.push_back(pk);
  }
  if (t) {
    // Set together with the snapshot, and just when something was really added: a request whose
    // packages are all present leaves the source at its old day.
    t->added = static_cast<int64_t>(plan.size());
    s.snapshot = *day;
  }
  std::string msg = plan.empty() ? "All requested packages are already in the source." : "";
  return Json({{"id", t ? t->id : 0},
               {"transaction", *day},
               {"packages", list},
               {"result_message", msg},
               {"dryrun", dry}});
}

// Archives the versions the snapshot replaces and adds its own.
Reply TrialModel::CuratedUpdate(Ctx& c) {
  Source& s = *c.source;
  if (s.type != SourceType::kCuratedCran)
    return Error(14, "The source '" + s.name + "' is not a curated CRAN source.");
  auto b = c.Body();
  std::string tx = b.value("transaction", std::string());
  std::string day = tx.empty() ? SnapshotDays().back() : "";
  for (const auto& d : SnapshotDays())
    if (!tx.empty() && d <= tx) day = d;
  if (day.empty()) return Error(14, "No CRAN snapshot at or before '" + tx + "'.");
  if (!s.snapshot.empty() && day < s.snapshot)
    return Error(14, "The source '" + s.name + "' is already at snapshot " + s.snapshot + ".");
  bool dry = b.value("dryrun", false);
  std::vector<size_t> old;  // indices: adding below grows packages_
  std::vector<Package> fresh;
  // This pass only collects, so packages_ does not change while p refers into it. Any difference
  // from the snapshot's version counts, with no test of which one is higher.
  for (size_t i = 0; i < packages_.size(); ++i) {
    const Package& p = packages_[i];
    const CranPackage* cp = FindCran(p.name);
    if (p.source_id != s.id || p.tran_delete || p.tran_archive || !cp || CranVersion(*cp, day) == p.version)
      continue;
    // Copying carries over the fields not set again here. The transaction and time that came with
    // the copy are replaced further down.
    Package n = p;
    n.id = next_id_++;
    n.version = CranVersion(*cp, day);
    n.checksum = HexDigest(n.name + n.version);
    old.push_back(i);
    fresh.push_back(n);
  }
  uint64_t tx_id = 0;
  // One transaction covers both sides of the update. In a dry run, or with nothing to replace,
  // tx_id stays 0.
  if (!dry && !fresh.empty()) {
    Tx& t = NewTx(s.id, TxType::kCranAdd, "update");
    tx_id = t.id;
    t.added = static_cast<int64_t>(fresh.size());
    t.archived = static_cast<int64_t>(old.size());
  }
  J install = J::array(), archive = J::array();
  for (size_t i : old) {
    // The entry is written before the mark below is set, so it describes the package as it was
    // before this update.
    archive.push_back(CuratedEntry(PackageRecordJson(packages_[i]), packages_[i].id, false));
    if (!dry) packages_[i].tran_archive = tx_id;
  }
  for (auto& p : fresh) {
    p.tran_create = tx_id;
    p.occurred = Now();
    install.push_back(CuratedEntry(PackageRecordJson(p), p.id, false));
    if (!dry) packages_.push_back(p);
  }
  // Moves even when no version differed and no transaction was made, so a later add or update for
  // an earlier day is refused.
  if (!dry) s.snapshot = day;
  return Json({{"transaction", day},
               {"cran_update_available", !fresh.empty()},
               {"packages_to_install", install},
               {"packages_to_archive", archive},
               {"result_message", ""},
               {"dryrun", dry}});
}

}  // namespace kelvo::trial

// Binary builds: the CRAN snapshots, what a snapshot added, builds that succeed at once, and their logs.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

// Snapshots are the kSync transactions, listed in the order txs_ holds them. Each is reported as
// covering the 86400 seconds (one day) up to t.published; a published time of 0 makes both ends
// null.
Reply TrialModel::ListSnapshots(Ctx&) {
  J a = J::array();
  for (const auto& t : txs_)
    if (t.type == TxType::kSync)
      a.push_back({{"id", t.id},
                   {"source_id", t.source_id},
                   {"guid", t.guid},
                   {"completed", Rfc3339(t.created)},
                   {"version", kServerVersion},
                   {"published_from", TimeOrNull(t.published ? t.published - 86400 : 0)},
                   {"published_to", TimeOrNull(t.published)}});
  return Json(a);
}

// "latest" names the newest snapshot; the packages a snapshot added are those whose version changed.
Reply TrialModel::PackagesAdded(Ctx& c) {
  const std::string& guid = c.Arg();
  const Tx* cp = nullptr;
  // The loop runs on after a match, so the last match wins. That is how "latest" works: it matches
  // every kSync entry and leaves cp at the final one, which relies on txs_ having the newest at
  // its end. A decimal transaction id is accepted too.
  for (const auto& t : txs_)
    if (t.type == TxType::kSync && (t.guid == guid || guid == "latest" || std::to_string(t.id) == guid))
      cp = &t;
  if (!cp) return Error(4, "Unable to locate checkpoint '" + guid + "'.");
  std::vector<std::string> pkgs;
  for (auto [it, end] = c.query.equal_range("pkg"); it != end; ++it) pkgs.push_back(it->second);
  // Without any "pkg" parameter the changed packages are taken from the catalogue: curl (6.0.0 to
  // 6.0.1) is in, cli (3.6.3 in both) is not.
  if (pkgs.empty())
    for (const auto& p : Catalogue())
      if (std::string(p.old_version) != p.new_version) pkgs.push_back(p.name);
  auto listed = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  // Direct importers only, each once, leaving out packages already in pkgs. For pkg=xfun this
  // gives knitr alone; dplyr merely suggests knitr, and suggests are not looked at.
  std::vector<std::string> rev;
  for (const auto& p : Catalogue())
    for (const char* dep : p.imports)
      if (listed(pkgs, dep) && !listed(rev, p.name) && !listed(pkgs, p.name)) rev.push_back(p.name);
  return Json({{"macro_tx_id", cp->id}, {"packages", pkgs}, {"rev_deps", rev}});
}

// Keep this version equal to the default Build falls back to.
Reply TrialModel::BuildSettings(Ctx&) {
  return Json({{"r_version", "4.4.2"}});
}

// Every package builds successfully at once, each a transaction with its log.
Reply TrialModel::Build(Ctx& c) {
  auto b = c.Body();
  std::string r_version = Str(b, "r_version").empty() ? "4.4.2" : Str(b, "r_version");
  // Stays 0 when repo_id is absent, not a number or unknown, or when the repo has no sources;
  // otherwise the repo's first source is used.
  uint64_t src = 0;
  if (auto rid = b.find("repo_id"); rid != b.end() && rid->is_number())
    if (const Repo* r = FindRepo(rid->get<uint64_t>()); r && !r->sources.empty()) src = r->sources.front();
  J a = J::array();
  for (const auto& v : b.value("packages", nlohmann::json::array())) {
    std::string pkg = v.get<std::string>();
    const CranPackage* cp = FindCran(pkg);
    // A package outside the catalogue still builds, as version 1.0.
    std::string version = cp ? cp->new_version : "1.0";
    Tx& t = NewTx(src, TxType::kGitBuild, "build");
    t.tag = "binary build of " + pkg;
    std::string dir = "/var/lib/vorlan-pm/builds/" + std::to_string(t.id);
    std::string artifact = dir + "/" + pkg + "_" + version + "_R_x86_64-pc-linux-gnu.tar.gz";
    // Keyed by transaction id, the key under which LaunchFailure and LaunchLog look it up. The
    // paths are only text in the answer and the log; nothing is written there.
    logs_[t.id] = "Building binaries of " + pkg + " " + version + " for R " + r_version +
                  "\n* installing *source* package '" + pkg + "' ...\n* DONE (" + pkg +
                  ")\nBinary: " + artifact + "\n";
    a.push_back({{"package", pkg},
                 {"build_status", "succeeded"},
                 {"exit_code", 0},
                 {"duration_nsec", int64_t{2400000000}},
                 {"artifact", artifact},
                 {"log_file", dir + "/build.log"}});
  }
  return Json(a);
}

// An entry in logs_ is what makes an id known here; the error is empty because Build records only
// successes.
Reply TrialModel::LaunchFailure(Ctx& c) {
  if (!logs_.count(c.id)) return Error(4);
  return Json({{"done", true}, {"error", ""}});
}

Reply TrialModel::LaunchLog(Ctx& c) {
  // Uses find, not operator[], so asking for an unknown id adds no empty log.
  auto it = logs_.find(c.id);
  if (it == logs_.end()) return Error(4);
  return Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = it->second};
}

}  // namespace kelvo::trial

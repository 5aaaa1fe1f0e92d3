/*
 * Builds the starting data of the model and carries a request from a listener to its handler.
 * Handle takes the lock, brings syncs up to date, matches the path against the route table, turns
 * repository and source identifiers into pointers and calls the handler, which can answer with the
 * JSON forms built here. Records live in plain vectors, and the lookups and NewTx hand out
 * pointers or references into them, so these hold only until the vector next grows or shrinks. A
 * zero id or time stands for none, which the JSON forms often turn into null.
 */
#include "trial_model.h"

#include <algorithm>

namespace kelvo::trial {

namespace {

// The names are indexed by the enum's wire number, so their order must follow SourceType: kGit is
// 3 and gives "git". A number outside 0 to 7 gives an empty name.
std::string SourceTypeName(SourceType type) {
  static const char* kNames[] = {"local", "cran",          "curated-cran",  "git",
                                 "pypi",  "bioc-internal", "cran-snapshot", "bioconductor"};
  int t = static_cast<int>(type);
  return t >= 0 && t <= 7 ? kNames[t] : "";
}

}  // namespace

// ---- Construction: the data to try ----

TrialModel::TrialModel() {
  int64_t now = Now();
  // Returns the id, not a reference, because a further push_back may move the sources. Ids follow
  // the order of the calls: cran gets 1, pypi 2, curated 3, git-packages 4.
  auto add_source = [&](const std::string& name, SourceType type, const std::string& bioc = "") {
    Source s;
    s.id = next_id_++;
    s.name = name;
    s.type = type;
    s.created = now - 40 * 86400;
    s.bioc_version = bioc;
    sources_.push_back(s);
    return s.id;
  };
  uint64_t cran = add_source("cran", SourceType::kCran);
  add_source("pypi", SourceType::kPypi);
  uint64_t curated = add_source("curated", SourceType::kCuratedCran);
  uint64_t git = add_source("git-packages", SourceType::kGit);
  FindSource(cran)->last_sync = ParseDay(SnapshotDays().back()) + 3600;
  // The CRAN mirror's history: one sync per snapshot day.
  for (const auto& day : SnapshotDays()) {
    Tx& t = NewTx(cran, TxType::kSync, "sync");
    // Overrides the current time that NewTx set. The last of these equals the last_sync set above,
    // so history and source agree. Transactions count from 6600, so the first sync reports 20000
    // packages added and the second 20001.
    t.created = t.published = ParseDay(day) + 3600;
    t.added = 20000 + static_cast<int64_t>(t.id % 100);
  }
  // The curated source holds dplyr and what it needs, from the first snapshot.
  Source& c = *FindSource(curated);
  c.snapshot = SnapshotDays().front();
  Tx& ct = NewTx(curated, TxType::kCranAdd, "add");
  for (const char* name : {"cli", "dplyr", "rlang", "tibble"}) {
    // Used without a null check, so each name listed must be one FindCran knows. The version is
    // the one at c.snapshot, which is why the snapshot is set first.
    const CranPackage* cp = FindCran(name);
    Package p;
    p.id = next_id_++;
    p.source_id = curated;
    p.name = name;
    p.version = CranVersion(*cp, c.snapshot);
    p.tran_create = ct.id;
    p.occurred = ct.created;
    p.checksum = HexDigest(p.name + p.version);
    packages_.push_back(p);
    ++ct.added;
  }
  // A Git builder that has built once, and a binary build with its log.
  Builder b;
  b.id = next_id_++;
  b.source_id = git;
  b.name = "hello";
  b.url = "https://git.example.org/hello.git";
  b.ref = "main";
  // Counts the one run stored below, so the next untagged run becomes 1.0.2.
  b.build_number = 1;
  b.last_sha = "3f2a9c1d8e7b6a5f4e3d2c1b0a9f8e7d6c5b4a39";
  b.last_build = now - 3600;
  builders_.push_back(b);
  Tx& gt = NewTx(git, TxType::kGitBuild, "build");
  Package gp;
  gp.id = next_id_++;
  gp.source_id = git;
  gp.name = "hello";
  gp.version = "1.0.0";
  gp.tran_create = gt.id;
  gp.occurred = gt.created;
  gp.checksum = HexDigest("hello1.0.0");
  packages_.push_back(gp);
  runs_.push_back(Run{.macro_id = gt.id,
                      .job_id = next_id_++,
                      .builder = b.id,
                      .package_id = gp.id,
                      .sha = b.last_sha,
                      .tag = "",
                      .version = "1.0.0",
                      .time = now - 3600,
                      .failure = false});
  logs_[gt.id] = "Cloning https://git.example.org/hello.git (main)\nBuilding hello 1.0.0 at " + b.last_sha +
                 "\n* checking for file 'hello/DESCRIPTION' ... OK\n* building 'hello_1.0.0.tar.gz'\nDone.\n";
  // Moves the counter up, never down, as lower numbers may be taken: the next transaction gets
  // 6677 unless the history above has already passed it.
  next_tx_ = std::max<uint64_t>(next_tx_, 6677);
  Tx& bt = NewTx(curated, TxType::kGitBuild, "build");
  bt.tag = "binary build";
  logs_[bt.id] =
      "Building binaries of dplyr 1.1.4 for R 4.4.2 on jammy\n"
      "* installing *source* package 'dplyr' ...\n** libs\ng++ -std=gnu++17 -O2 -c filter.cpp -o filter.o\n"
      "** building package indices\n* DONE (dplyr)\nBinary: dplyr_1.1.4_R_x86_64-pc-linux-gnu.tar.gz\n";
}

std::string TrialModel::NewGuid() {
  std::string h = RandomHex(16);  // a version 4 GUID
  // The 32 hex digits are cut 8-4-4-4-12; digits 12 and 16, counted from 0, give way to a fixed 4
  // for the version and 8 for the variant.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) + "-" +
         h.substr(20, 12);
}

TrialModel::Repo* TrialModel::FindRepo(uint64_t id) {
  for (auto& r : repos_)
    if (r.id == id) return &r;
  return nullptr;
}
TrialModel::Source* TrialModel::FindSource(uint64_t id) {
  for (auto& s : sources_)
    if (s.id == id) return &s;
  return nullptr;
}
TrialModel::Source* TrialModel::FindSourceByName(const std::string& name) {
  for (auto& s : sources_)
    if (s.name == name) return &s;
  return nullptr;
}

// Transaction ids come from their own counter, apart from the one for sources and packages, so a
// transaction and a package may share a number.
TrialModel::Tx& TrialModel::NewTx(uint64_t source_id, TxType type, const std::string& action) {
  Tx t;
  t.id = next_tx_++;
  t.source_id = source_id;
  t.type = type;
  t.created = Now();
  t.guid = NewGuid();
  t.action = action;
  txs_.push_back(t);
  return txs_.back();
}

// Leaves out what was deleted, including versions a later GitRun replaced, what was archived, and
// binaries, which are the packages with a distro.
std::vector<const TrialModel::Package*> TrialModel::Live(uint64_t source_id) const {
  std::vector<const Package*> out;
  for (const auto& p : packages_)
    if (p.source_id == source_id && !p.tran_delete && !p.tran_archive && p.distro.empty()) out.push_back(&p);
  return out;
}

// ---- JSON forms ----

J TrialModel::RepoJson(const Repo& r) const {
  return J{{"id", r.id},
           {"name", r.name},
           {"created", Rfc3339(r.created)},
           {"description", r.has_description ? J(r.description) : J(nullptr)},
           {"type", r.type}};
}

// The order is optional so that position 0 differs from no position, which is sent as null.
// "version" is filled for Bioconductor sources only, while "bioc_version" appears whenever one is
// set, whatever the type.
J TrialModel::SourceJson(const Source& s, std::optional<int64_t> order) const {
  J j{{"id", s.id},
      {"name", s.name},
      {"created", Rfc3339(s.created)},
      {"last_sync", TimeOrNull(s.last_sync)},
      {"type", static_cast<int>(s.type)},
      {"version", s.type == SourceType::kBioconductor ? s.bioc_version : ""},
      {"tran_create", s.tran_create ? J(s.tran_create) : J(nullptr)},
      {"replaced_by", nullptr},
      {"order", order ? J(*order) : J(nullptr)}};
  if (!s.bioc_version.empty()) j["bioc_version"] = s.bioc_version;
  return j;
}

J TrialModel::PackageRecordJson(const Package& p) const {
  return J{{"id", p.id},
           {"source_id", p.source_id},
           {"repository", nullptr},
           {"checksum", p.checksum},
           {"name", p.name},
           {"version", p.version},
           {"tran_create", p.tran_create},
           {"tran_delete", p.tran_delete ? J(p.tran_delete) : J(nullptr)},
           {"tran_archive", p.tran_archive ? J(p.tran_archive) : J(nullptr)},
           {"type", p.distro.empty() ? "source" : "binary"},
           {"description", ""},
           {"occurred", Rfc3339(p.occurred)},
           {"installed", false},
           {"package_size", p.size ? J(p.size) : J(nullptr)}};
}

// Unlike PackageRecordJson, this form sends tran_delete as a plain 0 for a package that was not
// deleted. The source is searched by hand because FindSource is not const.
J TrialModel::PackageJson(const Package& p) const {
  const Source* s = nullptr;
  for (const auto& x : sources_)
    if (x.id == p.source_id) s = &x;
  J j{{"id", p.id},
      {"source_type", s ? SourceTypeName(s->type) : ""},
      {"name", p.name},
      {"version", p.version},
      {"source_id", p.source_id},
      {"tran_create", p.tran_create},
      {"tran_delete", p.tran_delete},
      {"checksum", p.checksum},
      {"occurred", Rfc3339(p.occurred)},
      {"downloads", {{"count", 0}}}};
  return j;
}

// The period starts a day before it ends: a sync published at 01:00 runs from 01:00 the day
// before. Without the zero test an unpublished transaction would get a start of -86400 instead of
// null.
J TrialModel::TxJson(const Tx& t) const {
  return J{{"id", t.id},
           {"created", Rfc3339(t.created)},
           {"completed", Rfc3339(t.created)},
           {"type", static_cast<int>(t.type)},
           {"tag", t.tag},
           {"source_id", t.source_id},
           {"guid", t.guid},
           {"packages_added", t.added},
           {"packages_updated", 0},
           {"packages_archived", t.archived},
           {"packages_removed", t.removed},
           {"action", t.action},
           {"published_from", TimeOrNull(t.published ? t.published - 86400 : 0)},
           {"published_to", TimeOrNull(t.published)},
           {"result", 0}};
}

J TrialModel::TokenJson(const Token& t, bool with_sources) const {
  J j{{"guid", t.guid},  {"description", t.description}, {"created", t.created}, {"expires", t.expires},
      {"info", nullptr}, {"revoked", t.revoked}};
  if (with_sources) {
    j["allow_all_sources"] = t.all_sources;
    J list = J::array();
    // Ids whose source no longer exists are skipped, and the order is the token's own. For a token
    // valid for all sources the list is dropped and null is sent.
    for (uint64_t id : t.sources)
      for (const auto& s : sources_)
        if (s.id == id) list.push_back(SourceJson(s));
    j["sources"] = t.all_sources ? J(nullptr) : list;
  }
  return j;
}

J TrialModel::BuilderJson(const Builder& b) const {
  return J{{"id", b.id},
           {"source_id", b.source_id},
           {"name", b.name},
           {"url", b.url},
           {"ref", b.ref},
           {"subdir", b.subdir},
           {"build_trigger_type", b.trigger},
           {"build_number", b.build_number},
           {"last_build_sha", b.last_sha},
           {"last_build_ts", TimeOrNull(b.last_build)},
           {"last_poll_ts", TimeOrNull(b.last_build)},
           {"git_credential_id", b.credential ? J(b.credential) : J(nullptr)}};
}

J TrialModel::PinJson(const Pin& p) const {
  J j{{"source", p.source},
      {"tx", p.tx},
      {"source_id", p.source_id},
      {"source_name", p.source},
      {"tx_id", p.tx_id},
      {"source_guid", "src-" + std::to_string(p.source_id)},
      {"source_type", static_cast<int>(p.source_type)}};
  // Without a time the key is left out rather than null. J keeps insertion order, so "locked" is
  // added afterwards to stay last.
  if (p.timestamp) j["timestamp"] = Rfc3339(p.timestamp);
  j["locked"] = p.locked;
  return j;
}

// ---- Requests ----

nlohmann::json TrialModel::Ctx::Body() const {
  return req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body);
}

Reply TrialModel::Handle(const RecordedRequest& req, bool remote) {
  std::lock_guard lock(mu_);
  try {
    return HandleLocked(req, remote);
  } catch (const nlohmann::json::exception&) {
    // Covers a malformed body and also a field of the wrong type, such as text for
    // build_trigger_type. Nothing is rolled back: what a handler changed before the throw stays.
    return Error(18);
  }
}

Reply TrialModel::HandleLocked(const RecordedRequest& req, bool remote) {
  FinishSyncs();
  auto seg = SplitPath(req.path);
  if (seg.empty() || seg[0] != "__api__") return Error(1);
  seg.erase(seg.begin());
  if (remote)
    if (auto refused = RemoteRefusal(req, seg)) return *refused;
  // The first match in table order wins, so a literal pattern must stand before a placeholder one
  // of the same method and length that would also match.
  for (const auto& route : Routes()) {
    if (route.method != req.method) continue;
    auto pattern = SplitPath(route.pattern);
    if (pattern.size() != seg.size()) continue;
    bool match = true;
    for (size_t i = 0; i < seg.size() && match; ++i)
      match = pattern[i].starts_with('{') || pattern[i] == seg[i];
    if (!match) continue;
    Ctx c{.req = req, .remote = remote, .query = ParseQuery(req.query)};
    if (auto refused = Resolve(pattern, seg, c)) return *refused;
    return (this->*route.handler)(c);
  }
  return Error(1);
}

// The HTTPS listener serves what a remote client sends: the source list, and uploads with a valid token
// (checked before anything else is looked at).
std::optional<Reply> TrialModel::RemoteRefusal(const RecordedRequest& req,
                                               const std::vector<std::string>& seg) const {
  if (offline_) return Unavailable();
  uint64_t id = 0;
  // An id that does not parse makes this no upload at all, so the answer is code 1 here and not
  // the code 3 of Resolve. The token check gets the id before Resolve has looked whether such a
  // source exists.
  bool upload = req.method == "POST" && seg.size() == 3 && seg[0] == "sources" && ParseId(seg[1], id) &&
                (seg[2] == "packages" || seg[2] == "binaries");
  if (upload) return CheckToken(req, id);
  if (req.method == "GET" && seg.size() == 1 && seg[0] == "sources") return std::nullopt;
  return Error(1);
}

// The pattern's arguments: identifiers must name what exists.
std::optional<Reply> TrialModel::Resolve(const std::vector<std::string>& pattern,
                                         const std::vector<std::string>& seg, Ctx& c) {
  for (size_t i = 0; i < seg.size(); ++i) {
    const std::string& p = pattern[i];
    if (p == "{name}") {
      c.args.push_back(Unescape(seg[i]));
      continue;
    }
    if (!p.starts_with('{')) continue;
    uint64_t id = 0;
    if (!ParseId(seg[i], id)) return Error(3, "The requested object ID is invalid.");
    if (p == "{repo}" && !(c.repo = FindRepo(id))) return Error(4);
    if (p == "{source}" && !(c.source = FindSource(id))) return Error(4);
    // The one identifier that is not looked up here: the handler has to do it, as DeleteBuilder
    // does.
    if (p == "{id}") c.id = id;
  }
  return std::nullopt;
}

}  // namespace kelvo::trial

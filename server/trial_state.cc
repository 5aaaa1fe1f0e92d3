// The model's state as JSON: every record an object of named members, so that a member added later cannot
// shift the others, and the document marked with its format, so that another one is refused, never misread.
#include "trial_model.h"

namespace kelvo::trial {

namespace {

// Save writes both values and Load refuses a document in which either differs. The version has to
// go up when a member is renamed, dropped or given another meaning, or a server would take the old
// layout for its own.
constexpr const char* kStateFormat = "kelvo-trial-state";
constexpr int kStateVersion = 2;

using Doc = nlohmann::json;

// The list under `key`, or an empty one.
const Doc& StateList(const Doc& j, const char* key) {
  // Static, because the caller gets a reference: a local array would be gone before the loop over
  // it starts.
  static const Doc kEmpty = Doc::array();
  auto it = j.find(key);
  return it == j.end() ? kEmpty : *it;
}

}  // namespace

nlohmann::json TrialModel::Save() const {
  // Held until the document is complete, so that the counters and all lists come from the same
  // moment. SaveAccess takes no lock of its own and relies on this one.
  std::lock_guard lock(mu_);
  Doc j;
  j["format"] = kStateFormat;
  j["version"] = kStateVersion;
  // The counters are saved because ids go on from them after a load. With next_id_ at 41 the next
  // package gets 41 and leaves 42; a counter that began again would hand out ids that stored
  // records already carry.
  j["next_id"] = next_id_;
  j["next_tx"] = next_tx_;
  // The assignment creates the member as an empty array first, so a model without repositories
  // still writes the list. The reference points into j, so j must not be replaced while it is in
  // use.
  Doc& repos = j["repos"] = Doc::array();
  for (const auto& r : repos_)
    repos.push_back({{"id", r.id},
                     {"name", r.name},
                     {"description", r.description},
                     {"has_description", r.has_description},
                     {"type", r.type},
                     {"created", r.created},
                     {"sources", r.sources}});
  Doc& sources = j["sources"] = Doc::array();
  // Each braced list becomes a JSON object only because all its elements are pairs that begin with
  // a string; one element of another shape would make the record an array. Enums are written as
  // integers, so renumbering SourceType or TxType changes the meaning of saved files.
  for (const auto& s : sources_)
    sources.push_back({{"id", s.id},
                       {"name", s.name},
                       {"type", static_cast<int>(s.type)},
                       {"created", s.created},
                       {"last_sync", s.last_sync},
                       {"bioc_version", s.bioc_version},
                       {"snapshot", s.snapshot},
                       {"tran_create", s.tran_create}});
  Doc& packages = j["packages"] = Doc::array();
  // Deleted packages are written too. They stay in packages_ with tran_delete set to the
  // transaction that removed them, and an upload treats just those with zero there as present.
  for (const auto& p : packages_)
    packages.push_back({{"id", p.id},
                        {"source_id", p.source_id},
                        {"tran_create", p.tran_create},
                        {"tran_delete", p.tran_delete},
                        {"tran_archive", p.tran_archive},
                        {"name", p.name},
                        {"version", p.version},
                        {"distro", p.distro},
                        {"checksum", p.checksum},
                        {"size", p.size},
                        {"occurred", p.occurred}});
  Doc& txs = j["transactions"] = Doc::array();
  // The order of this list is part of the state: ResolvePin walks txs_ from front to back and
  // keeps the last match, so a reordered array would make pins resolve to other transactions.
  for (const auto& t : txs_)
    txs.push_back({{"id", t.id},
                   {"source_id", t.source_id},
                   {"type", static_cast<int>(t.type)},
                   {"created", t.created},
                   {"published", t.published},
                   {"tag", t.tag},
                   {"guid", t.guid},
                   {"action", t.action},
                   {"added", t.added},
                   {"archived", t.archived},
                   {"removed", t.removed}});
  SaveAccess(j);
  return j;
}

// Tokens, URL identifiers, Git builders and the server's settings.
void TrialModel::SaveAccess(nlohmann::json& j) const {
  Doc& tokens = j["tokens"] = Doc::array();
  for (const auto& t : tokens_)
    tokens.push_back({{"guid", t.guid},
                      {"token_sha256", t.token_sha256},
                      {"description", t.description},
                      {"created", t.created},
                      {"expires", t.expires},
                      {"revoked", t.revoked},
                      {"all_sources", t.all_sources},
                      {"sources", t.sources}});
  Doc& urls = j["urls"] = Doc::array();
  for (const auto& u : urls_) {
    // Pins are written with the resolved source and transaction ids next to the names, so a loaded
    // identifier keeps what it resolved to and is not resolved again.
    Doc pins = Doc::array();
    for (const auto& p : u.pins)
      pins.push_back({{"source", p.source},
                      {"tx", p.tx},
                      {"source_id", p.source_id},
                      {"tx_id", p.tx_id},
                      {"source_type", static_cast<int>(p.source_type)},
                      {"timestamp", p.timestamp},
                      {"locked", p.locked}});
    urls.push_back({{"upsi", u.upsi}, {"repo", u.repo}, {"pins", pins}});
  }
  Doc& builders = j["git_builders"] = Doc::array();
  for (const auto& b : builders_)
    builders.push_back({{"id", b.id},
                        {"source_id", b.source_id},
                        {"credential", b.credential},
                        {"build_number", b.build_number},
                        {"name", b.name},
                        {"url", b.url},
                        {"ref", b.ref},
                        {"subdir", b.subdir},
                        {"last_sha", b.last_sha},
                        {"trigger", b.trigger},
                        {"last_build", b.last_build}});
  Doc& runs = j["git_runs"] = Doc::array();
  for (const auto& r : runs_)
    runs.push_back({{"macro_id", r.macro_id},
                    {"job_id", r.job_id},
                    {"builder", r.builder},
                    {"package_id", r.package_id},
                    {"sha", r.sha},
                    {"tag", r.tag},
                    {"version", r.version},
                    {"time", r.time},
                    {"failure", r.failure}});
  Doc& creds = j["git_credentials"] = Doc::array();
  for (const auto& c : credentials_) creds.push_back({{"id", c.id}, {"name", c.name}, {"type", c.type}});
  Doc& logs = j["logs"] = Doc::object();
  // Member names in JSON are strings, so the numeric id is written in decimal, 17 as "17", and
  // LoadAccess turns it back with stoull.
  for (const auto& [id, log] : logs_) logs[std::to_string(id)] = log;
  j["debug_regions"] = debug_regions_;
  j["git_build_dir"] = git_build_dir_;
  j["offline"] = offline_;
}

bool TrialModel::Load(const nlohmann::json& j, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  // A document with next_id but no format mark is taken for the earlier layout and gets its own
  // message; anything else without the mark, a JSON array for instance, is reported as foreign.
  if (!j.is_object() || !j.contains("format"))
    return fail(j.is_object() && j.contains("next_id")
                    ? "a state file of an older kelvo-trial-server, which this one cannot read"
                    : "not a kelvo-trial-server state file");
  // A format member that is not a string, such as 7, compares unequal and is refused here without
  // an exception.
  if (j.at("format") != kStateFormat) return fail("not a kelvo-trial-server state file");
  if (j.value("version", 0) != kStateVersion)
    return fail("a state file of format version " + j.at("version").dump() + "; this server reads version " +
                std::to_string(kStateVersion));
  TrialModel m;  // filled first, so that a bad document leaves this state as it was
  try {
    // Both work on m without taking mu_, as no other thread can reach this local model.
    m.LoadRecords(j);
    m.LoadAccess(j);
  } catch (const std::exception& e) {
    // A missing member or one of the wrong type throws inside the two calls, so a single bad
    // record refuses the whole document, with the library's message as the reason.
    return fail(std::string("bad state file: ") + e.what());
  }
  // The lock is taken only now, for the exchange. Everything is replaced under it, so a thread
  // that holds mu_ sees the old state or the new one, not repositories of one with sources of the
  // other.
  std::lock_guard lock(mu_);
  repos_ = std::move(m.repos_);
  sources_ = std::move(m.sources_);
  packages_ = std::move(m.packages_);
  txs_ = std::move(m.txs_);
  tokens_ = std::move(m.tokens_);
  urls_ = std::move(m.urls_);
  builders_ = std::move(m.builders_);
  runs_ = std::move(m.runs_);
  credentials_ = std::move(m.credentials_);
  logs_ = std::move(m.logs_);
  debug_regions_ = std::move(m.debug_regions_);
  git_build_dir_ = m.git_build_dir_;
  offline_ = m.offline_;
  next_id_ = m.next_id_;
  next_tx_ = m.next_tx_;
  // Running syncs are not in the document and name their source by id. If they stayed, FinishSyncs
  // would later record them on whichever loaded source has the same id.
  syncs_.clear();
  return true;
}

// Repositories, sources, packages and transactions, replacing the starting data.
void TrialModel::LoadRecords(const nlohmann::json& j) {
  // The counters have no default: without them new records could take ids that are in use, so a
  // document lacking either one is refused.
  next_id_ = j.at("next_id").get<uint64_t>();
  next_tx_ = j.at("next_tx").get<uint64_t>();
  repos_.clear();
  // Each member is read with at(), so an unknown extra member is ignored but a missing one fails
  // the load. Designated initializers have to follow the order in which the struct declares its
  // fields, which is why type comes before has_description here.
  for (const auto& r : StateList(j, "repos"))
    repos_.push_back(Repo{.id = r.at("id"),
                          .name = r.at("name"),
                          .description = r.at("description"),
                          .type = r.at("type"),
                          .has_description = r.at("has_description"),
                          .created = r.at("created"),
                          .sources = r.at("sources")});
  sources_.clear();
  for (const auto& s : StateList(j, "sources"))
    sources_.push_back(Source{.id = s.at("id"),
                              .name = s.at("name"),
                              .type = static_cast<SourceType>(s.at("type").get<int>()),
                              .created = s.at("created"),
                              .last_sync = s.at("last_sync"),
                              .bioc_version = s.at("bioc_version"),
                              .snapshot = s.at("snapshot"),
                              .tran_create = s.at("tran_create")});
  packages_.clear();
  for (const auto& p : StateList(j, "packages"))
    packages_.push_back(Package{.id = p.at("id"),
                                .source_id = p.at("source_id"),
                                .tran_create = p.at("tran_create"),
                                .tran_delete = p.at("tran_delete"),
                                .tran_archive = p.at("tran_archive"),
                                .name = p.at("name"),
                                .version = p.at("version"),
                                .distro = p.at("distro"),
                                .checksum = p.at("checksum"),
                                .size = p.at("size"),
                                .occurred = p.at("occurred")});
  txs_.clear();
  for (const auto& t : StateList(j, "transactions"))
    txs_.push_back(Tx{.id = t.at("id"),
                      .source_id = t.at("source_id"),
                      .type = static_cast<TxType>(t.at("type").get<int>()),
                      .created = t.at("created"),
                      .published = t.at("published"),
                      .tag = t.at("tag"),
                      .guid = t.at("guid"),
                      .action = t.at("action"),
                      .added = t.at("added"),
                      .archived = t.at("archived"),
                      .removed = t.at("removed")});
}

// Tokens, URL identifiers, Git builders and the server's settings.
void TrialModel::LoadAccess(const nlohmann::json& j) {
  for (const auto& t : StateList(j, "tokens"))
    tokens_.push_back(Token{.guid = t.at("guid"),
                            .token_sha256 = t.at("token_sha256"),
                            .description = t.at("description"),
                            .created = t.at("created"),
                            .expires = t.at("expires"),
                            .revoked = t.at("revoked"),
                            .all_sources = t.at("all_sources"),
                            .sources = t.at("sources")});
  for (const auto& u : StateList(j, "urls")) {
    // Pins are read with at(), not through StateList: an identifier without the member is refused,
    // while one with an empty array loads with no pins.
    Url url{.upsi = u.at("upsi"), .repo = u.at("repo"), .pins = {}};
    for (const auto& p : u.at("pins"))
      url.pins.push_back(Pin{.source = p.at("source"),
                             .tx = p.at("tx"),
                             .source_id = p.at("source_id"),
                             .tx_id = p.at("tx_id"),
                             .source_type = static_cast<SourceType>(p.at("source_type").get<int>()),
                             .timestamp = p.at("timestamp"),
                             .locked = p.at("locked")});
    urls_.push_back(url);
  }
  builders_.clear();
  for (const auto& b : StateList(j, "git_builders"))
    builders_.push_back(Builder{.id = b.at("id"),
                                .source_id = b.at("source_id"),
                                .credential = b.at("credential"),
                                .build_number = b.at("build_number"),
                                .name = b.at("name"),
                                .url = b.at("url"),
                                .ref = b.at("ref"),
                                .subdir = b.at("subdir"),
                                .last_sha = b.at("last_sha"),
                                .trigger = b.at("trigger"),
                                .last_build = b.at("last_build")});
  runs_.clear();
  for (const auto& r : StateList(j, "git_runs"))
    runs_.push_back(Run{.macro_id = r.at("macro_id"),
                        .job_id = r.at("job_id"),
                        .builder = r.at("builder"),
                        .package_id = r.at("package_id"),
                        .sha = r.at("sha"),
                        .tag = r.at("tag"),
                        .version = r.at("version"),
                        .time = r.at("time"),
                        .failure = r.at("failure")});
  for (const auto& c : StateList(j, "git_credentials"))
    credentials_.push_back(Credential{.id = c.at("id"), .name = c.at("name"), .type = c.at("type")});
  logs_.clear();
  // An absent logs member leaves the map empty. A key that does not begin with a number makes
  // stoull throw, which Load reports like other bad values.
  if (j.contains("logs"))
    for (auto& [k, v] : j.at("logs").items()) logs_[std::stoull(k)] = v.get<std::string>();
  if (j.contains("debug_regions")) debug_regions_ = j.at("debug_regions").get<std::set<std::string>>();
  // An absent git_build_dir leaves the value of the fresh model that Load fills, which then
  // replaces the running server's own; an absent offline counts as false.
  git_build_dir_ = j.value("git_build_dir", git_build_dir_);
  offline_ = j.value("offline", false);
}

}  // namespace kelvo::trial

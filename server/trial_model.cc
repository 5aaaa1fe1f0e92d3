#include "trial_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <sstream>

namespace kelvo::trial {

namespace {

constexpr const char* kVersion = "2026.12.0";

// A CRAN package as the trial's snapshots know it: its version before and from kNewVersionsFrom.
struct CranPackage {
  const char* name;
  const char* old_version;
  const char* new_version;
  std::vector<const char*> imports, suggests;
};
const std::vector<CranPackage>& Catalogue() {
  static const std::vector<CranPackage> kPackages = {
      {"cli", "3.6.3", "3.6.3", {}, {}},
      {"curl", "6.0.0", "6.0.1", {}, {}},
      {"data.table", "1.16.2", "1.16.4", {}, {}},
      {"dplyr", "1.1.4", "1.1.4", {"cli", "rlang", "tibble"}, {"knitr"}},
      {"ggplot2", "3.5.1", "3.5.2", {"cli", "gtable", "rlang", "scales"}, {"knitr"}},
      {"gtable", "0.3.6", "0.3.6", {"cli", "rlang"}, {}},
      {"jsonlite", "1.8.9", "1.9.0", {}, {}},
      {"knitr", "1.49", "1.49", {"xfun"}, {}},
      {"rlang", "1.1.4", "1.1.5", {}, {}},
      {"scales", "1.3.0", "1.3.0", {"cli", "rlang"}, {}},
      {"tibble", "3.2.1", "3.2.1", {"cli", "rlang"}, {}},
      {"xfun", "0.49", "0.50", {}, {}},
      {"xml2", "1.3.6", "1.3.7", {"cli", "rlang"}, {}},
  };
  return kPackages;
}
const CranPackage* FindCran(const std::string& name) {
  for (const auto& p : Catalogue())
    if (name == p.name) return &p;
  return nullptr;
}

// Snapshot days of the trial's CRAN mirror; versions change from the fourth one on.
const std::vector<std::string>& SnapshotDays() {
  static const std::vector<std::string> kDays = {"2026-11-02", "2026-11-16", "2026-12-01", "2026-12-08"};
  return kDays;
}
const std::string kNewVersionsFrom = "2026-12-08";

std::string CranVersion(const CranPackage& p, const std::string& day) {
  return day >= kNewVersionsFrom ? p.new_version : p.old_version;
}

struct SysReq {
  const char* name;
  std::vector<const char*> packages;
};
const std::vector<SysReq>& SysReqs() {
  static const std::vector<SysReq> kReqs = {
      {"curl", {"libcurl4-openssl-dev"}}, {"xml2", {"libxml2-dev"}}, {"data.table", {"zlib1g-dev"}}};
  return kReqs;
}

struct BiocRelease {
  const char* version;
  const char* r_version;
  bool release, devel;
};
const std::vector<BiocRelease>& BiocReleases() {
  static const std::vector<BiocRelease> kReleases = {{"3.18", "4.3", false, false},
                                                     {"3.19", "4.4", false, false},
                                                     {"3.20", "4.4", true, false},
                                                     {"3.21", "4.5", false, true}};
  return kReleases;
}

const std::vector<std::string> kDebugRegions = {"build", "cache", "git", "router", "storage", "sync"};

std::string SourceTypeName(SourceType type) {
  int t = static_cast<int>(type);
  static const char* kNames[] = {"local", "cran",          "curated-cran",  "git",
                                 "pypi",  "bioc-internal", "cran-snapshot", "bioconductor"};
  return t >= 0 && t <= 7 ? kNames[t] : "";
}

}  // namespace

const std::vector<Distro>& Distros() {
  static const std::vector<Distro> kDistros = {
      {"jammy", "linux", "Ubuntu 22.04 (Jammy)", "ubuntu", "22.04", true},
      {"noble", "linux", "Ubuntu 24.04 (Noble)", "ubuntu", "24.04", true},
      {"bookworm", "linux", "Debian 12 (Bookworm)", "debian", "12", true},
      {"rhel9", "linux", "Red Hat Enterprise Linux 9", "redhat", "9", true},
      {"windows", "windows", "Windows", "windows", "all", true}};
  return kDistros;
}

bool KnownDistro(const std::string& name) {
  return std::any_of(Distros().begin(), Distros().end(), [&](const Distro& d) { return name == d.name; });
}

// ---- Construction: the data to try ----

TrialModel::TrialModel() {
  int64_t now = Now();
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
    t.created = t.published = ParseDay(day) + 3600;
    t.added = 20000 + static_cast<int64_t>(t.id % 100);
  }
  // The curated source holds dplyr and what it needs, from the first snapshot.
  Source& c = *FindSource(curated);
  c.snapshot = SnapshotDays().front();
  Tx& ct = NewTx(curated, TxType::kCranAdd, "add");
  for (const char* name : {"cli", "dplyr", "rlang", "tibble"}) {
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
  if (p.timestamp) j["timestamp"] = Rfc3339(p.timestamp);
  j["locked"] = p.locked;
  return j;
}

// ---- Requests ----

Reply TrialModel::Handle(const RecordedRequest& req, bool remote) {
  std::lock_guard lock(mu_);
  try {
    return HandleLocked(req, remote);
  } catch (const nlohmann::json::exception&) {
    return Error(18);
  }
}

Reply TrialModel::HandleLocked(const RecordedRequest& req, bool remote) {
  FinishSyncs();
  auto seg = SplitPath(req.path);
  if (seg.empty() || seg[0] != "__api__") return Error(1);
  seg.erase(seg.begin());
  const std::string& m = req.method;
  auto q = ParseQuery(req.query);
  auto body = [&]() { return req.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(req.body); };
  auto str = [](const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto boolean = [](const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  size_t n = seg.size();
  auto is = [&](std::initializer_list<const char*> parts) {
    if (parts.size() != n) return false;
    size_t i = 0;
    for (const char* p : parts) {
      if (std::string(p) != "*" && seg[i] != p) return false;
      ++i;
    }
    return true;
  };

  // The HTTPS listener serves what a remote client sends: the source list and uploads.
  if (remote) {
    if (offline_) return Unavailable();
    uint64_t id = 0;
    bool upload = m == "POST" && n == 3 && seg[0] == "sources" && ParseId(seg[1], id) &&
                  (seg[2] == "packages" || seg[2] == "binaries");
    if (!(m == "GET" && is({"sources"})) && !upload) return Error(1);
    if (upload)
      if (auto refused = CheckToken(req, id)) return *refused;
  }

  if (m == "GET" && is({"status"})) {
    J distros = J::array();
    for (const Distro& d : Distros())
      distros.push_back({{"name", d.name},
                         {"os", d.os},
                         {"binaryDisplay", d.display},
                         {"binaryURL", d.name},
                         {"display", d.display},
                         {"distribution", d.distribution},
                         {"release", d.release},
                         {"sysReqs", std::string(d.os) == "linux"},
                         {"binaries", d.binaries},
                         {"hidden", false},
                         {"official_kelvo", true}});
    J bioc = J::array();
    for (const auto& b : BiocReleases())
      bioc.push_back(
          {{"bioc_version", b.version}, {"r_version", b.r_version}, {"cran_snapshot", "2026-12-01"}});
    return Json({{"version", kVersion},
                 {"build_date", "2026-12-01T00:00:00Z"},
                 {"metrics_enabled", false},
                 {"r_configured", true},
                 {"binaries_enabled", true},
                 {"display_ash", false},
                 {"custom_home", false},
                 {"ga_id", ""},
                 {"distros", distros},
                 {"cran_repo", "cran"},
                 {"bioc_versions", bioc},
                 {"r_versions", {"4.4.2", "4.3.3"}}});
  }

  // ---- Repositories ----
  if (is({"repos"}) && m == "GET") {
    J a = J::array();
    for (const auto& r : repos_) a.push_back(RepoJson(r));
    return Json(a);
  }
  if (is({"repos"}) && m == "POST") {
    auto b = body();
    std::string name = str(b, "name");
    if (name.empty()) return Error(7, "A required parameter is missing.");
    for (const auto& r : repos_)
      if (r.name == name) return Error(21);
    Repo r;
    r.id = next_id_++;
    r.name = name;
    r.description = str(b, "description");
    r.has_description = !r.description.empty();
    std::string type = str(b, "type");
    r.type = Lower(type) == "python" ? "Python" : Lower(type) == "bioconductor" ? "Bioconductor" : "R";
    r.created = Now();
    repos_.push_back(r);
    return Json(RepoJson(r));
  }
  uint64_t id = 0;
  if (n >= 2 && seg[0] == "repos") {
    if (!ParseId(seg[1], id)) return Error(3, "The requested object ID is invalid.");
    Repo* r = FindRepo(id);
    if (!r) return Error(4);
    if (n == 2 && m == "DELETE") {
      repos_.erase(repos_.begin() + (r - repos_.data()));
      return NoContent();
    }
    if (is({"repos", "*", "edit"}) && m == "POST") {
      auto b = body();
      std::string name = str(b, "name");
      if (name.empty()) return Error(7, "A required parameter is missing.");
      for (const auto& o : repos_)
        if (o.name == name && o.id != r->id) return Error(21);
      r->name = name;
      r->description = str(b, "description");
      r->has_description = !r->description.empty();
      return NoContent();
    }
    if (is({"repos", "*", "append"}) && m == "POST") {
      Source* s = FindSourceByName(str(body(), "source"));
      if (!s) return Error(4);
      if (std::find(r->sources.begin(), r->sources.end(), s->id) != r->sources.end())
        return Error(21, "The source '" + s->name + "' is already subscribed to the repo '" + r->name + "'.");
      bool python = s->type == SourceType::kPypi;
      if (python != (r->type == "Python"))
        return Error(14, python ? "A PyPI source can only be subscribed to a Python repo."
                                : "A Python repo can only subscribe to PyPI sources.");
      if (r->type == "Bioconductor" && s->type != SourceType::kBioconductor && s->type != SourceType::kBiocInternal)
        return Error(14, "A Bioconductor repo can only subscribe to Bioconductor sources.");
      r->sources.push_back(s->id);
      return Json(RepoJson(*r));
    }
    if (n == 4 && seg[2] == "sources" && m == "DELETE") {
      uint64_t sid = 0;
      if (!ParseId(seg[3], sid)) return Error(3, "The requested object ID is invalid.");
      auto it = std::find(r->sources.begin(), r->sources.end(), sid);
      if (it == r->sources.end()) return Error(9);
      r->sources.erase(it);
      return NoContent();
    }
    if (is({"repos", "*", "reorder"}) && m == "POST") {
      std::vector<uint64_t> ids;
      for (const auto& v : body().value("source_ids", nlohmann::json::array()))
        ids.push_back(v.get<uint64_t>());
      auto a = ids, b = r->sources;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) return Error(14, "The source ids must be exactly the sources subscribed to the repo.");
      r->sources = ids;
      return NoContent();
    }
    if (is({"repos", "*", "sources"}) && m == "GET") {
      J a = J::array();
      int64_t order = 0;
      for (uint64_t sid : r->sources)
        if (const Source* s = FindSource(sid)) a.push_back(SourceJson(*s, order++));
      return Json(a);
    }
    if (is({"repos", "*", "packages"}) && m == "GET") {
      if (r->sources.empty()) return Error(23);
      std::string name = QueryValue(q, "name"), like = Lower(QueryValue(q, "name_like"));
      std::vector<const Package*> all;
      for (uint64_t sid : r->sources)
        for (const Package* p : Live(sid)) {
          if (!name.empty() && p->name != name) continue;
          if (!like.empty() && Lower(p->name).find(like) == std::string::npos) continue;
          all.push_back(p);
        }
      if (!like.empty() && QueryValue(q, "exact_first") == "true")
        std::stable_partition(all.begin(), all.end(),
                              [&](const Package* p) { return Lower(p->name) == like; });
      auto [from, to] = PageRange(q, all.size());
      std::string out = "[";
      for (size_t i = from; i < to; ++i) {
        if (i > from) out += ',';
        out += PackageJson(*all[i]).dump();
      }
      out += "]";
      return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(out)};
    }
    if (is({"repos", "*", "sysreqs"}) && m == "GET") {
      std::vector<std::string> names;
      if (QueryValue(q, "all") == "true") {
        for (uint64_t sid : r->sources)
          for (const Package* p : Live(sid)) names.push_back(p->name);
      } else {
        for (auto [it, end] = q.equal_range("pkgname"); it != end; ++it) names.push_back(it->second);
      }
      std::string distribution = QueryValue(q, "distribution");
      J list = J::array();
      for (const auto& name : names)
        for (const auto& s : SysReqs())
          if (name == s.name) {
            J pk = J::array();
            std::string line = distribution == "redhat" || distribution == "centos" ? "dnf install -y"
                                                                                    : "apt-get install -y";
            for (const char* p : s.packages) {
              pk.push_back(p);
              line += std::string(" ") + p;
            }
            list.push_back(
                {{"name", name}, {"requirements", {{"packages", pk}, {"install_scripts", {line}}}}});
          }
      return Json({{"requirements", list}});
    }
    if (n == 4 && seg[2] == "ashes" && m == "GET") {
      J out = J::object();
      for (uint64_t sid : r->sources)
        for (const auto& p : packages_)
          if (p.source_id == sid && p.name == seg[3] && !p.distro.empty() && !p.tran_delete)
            out[p.distro].push_back(p.checksum.substr(0, 12));
      return Json(out);
    }
    return Error(1);
  }

  // ---- Sources ----
  if (is({"sources"}) && m == "GET") {
    J a = J::array();
    for (const auto& s : sources_) a.push_back(SourceJson(s));
    return Json({{"Sources", a}});
  }
  if (is({"sources"}) && m == "POST") {
    auto b = body();
    auto type = static_cast<SourceType>(b.value("type", 0));
    Source s;
    s.type = type;
    s.created = Now();
    if (type == SourceType::kBioconductor) {
      std::string v = str(b, "bioc_version");
      bool known = false;
      for (const auto& r : BiocReleases()) known = known || v == r.version;
      if (!known) return Error(14, "Unknown Bioconductor version '" + v + "'.");
      s.name = "bioc-" + v;
      s.bioc_version = v;
    } else {
      s.name = str(b, "name");
      if (s.name.empty()) return Error(7, "A required parameter is missing.");
      if (type != SourceType::kLocal && type != SourceType::kCuratedCran && type != SourceType::kGit &&
          type != SourceType::kCranSnapshot)
        return Error(14);
      std::string pin = str(b, "pin");
      if (type == SourceType::kCuratedCran || type == SourceType::kCranSnapshot) {
        s.snapshot = SnapshotDays().back();
        if (!pin.empty()) {
          bool found = false;
          for (const auto& d : SnapshotDays())
            if (d <= pin || (AllDigits(pin) && std::to_string(0) != pin)) s.snapshot = d, found = true;
          if (!found) return Error(14, "No CRAN snapshot at or before '" + pin + "'.");
        }
      }
    }
    if (FindSourceByName(s.name)) return Error(21);
    s.id = next_id_++;
    sources_.push_back(s);
    return Json(SourceJson(s));
  }
  if (n >= 2 && seg[0] == "sources") {
    if (!ParseId(seg[1], id)) return Error(3, "The requested object ID is invalid.");
    Source* s = FindSource(id);
    if (!s) return Error(4);
    if (n == 2 && m == "POST") {
      std::string name = str(body(), "name");
      if (name.empty()) return Error(7, "A required parameter is missing.");
      if (Source* o = FindSourceByName(name); o && o != s) return Error(21);
      if (s->type == SourceType::kCran || s->type == SourceType::kPypi) return Error(15, "Immutable field cannot be changed.");
      s->name = name;
      return NoContent();
    }
    if (n == 2 && m == "DELETE") {
      for (const auto& r : repos_)
        if (std::find(r.sources.begin(), r.sources.end(), s->id) != r.sources.end()) return Error(22);
      if (s->type == SourceType::kCran || s->type == SourceType::kPypi) return Error(11);
      packages_.erase(std::remove_if(packages_.begin(), packages_.end(),
                                     [&](const Package& p) { return p.source_id == s->id; }),
                      packages_.end());
      builders_.erase(std::remove_if(builders_.begin(), builders_.end(),
                                     [&](const Builder& b) { return b.source_id == s->id; }),
                      builders_.end());
      sources_.erase(sources_.begin() + (s - sources_.data()));
      return NoContent();
    }
    if (is({"sources", "*", "clear"}) && m == "POST") {
      for (const auto& r : repos_)
        if (std::find(r.sources.begin(), r.sources.end(), s->id) != r.sources.end()) return Error(22);
      Tx& t = NewTx(s->id, TxType::kDelete, "clear");
      for (auto& p : packages_)
        if (p.source_id == s->id && !p.tran_delete) p.tran_delete = t.id, ++t.removed;
      return NoContent();
    }
    if (is({"sources", "*", "transactions"}) && m == "GET") {
      std::vector<const Tx*> list;
      for (const auto& t : txs_)
        if (t.source_id == s->id) list.push_back(&t);
      std::reverse(list.begin(), list.end());
      auto [from, to] = PageRange(q, list.size());
      J a = J::array();
      for (size_t i = from; i < to; ++i) a.push_back(TxJson(*list[i]));
      return Json(a);
    }
    if (n == 3 && (seg[2] == "packages" || seg[2] == "binaries") && m == "POST")
      return Upload(req, s->id, seg[2] == "binaries", remote);
    if (is({"sources", "*", "packages"}) && m == "GET") {
      std::string name = QueryValue(q, "name"), like = Lower(QueryValue(q, "name_like"));
      std::vector<const Package*> all;
      for (const Package* p : Live(s->id)) {
        if (!name.empty() && p->name != name) continue;
        if (!like.empty() && Lower(p->name).find(like) == std::string::npos) continue;
        all.push_back(p);
      }
      auto [from, to] = PageRange(q, all.size());
      J a = J::array();
      for (size_t i = from; i < to; ++i) a.push_back(PackageJson(*all[i]));
      return Json(a);
    }
    if (n == 4 && seg[2] == "packages" && m == "DELETE") {
      std::string name = Unescape(seg[3]);
      auto b = body();
      std::string scope = str(b, "scope"), version = str(b, "version");
      std::vector<Package*> live;
      for (auto& p : packages_)
        if (p.source_id == s->id && p.name == name && !p.tran_delete) live.push_back(&p);
      if (live.empty()) return Error(9);
      std::vector<Package*> doomed;
      if (scope == "all") {
        doomed = live;
      } else if (scope == "version") {
        for (Package* p : live)
          if (p->version == version) doomed.push_back(p);
      } else {
        for (Package* p : live)
          if (!p->tran_archive) doomed.push_back(p);
      }
      if (doomed.empty()) return Error(9);
      Tx& t = NewTx(s->id, TxType::kDelete, "remove");
      t.tag = str(b, "comment");
      for (Package* p : doomed) p->tran_delete = t.id, ++t.removed;
      return NoContent();
    }
    if (n == 5 && seg[2] == "packages" && seg[4] == "archive" && m == "POST") {
      std::string name = Unescape(seg[3]);
      std::vector<Package*> live;
      for (auto& p : packages_)
        if (p.source_id == s->id && p.name == name && !p.tran_delete && !p.tran_archive && p.distro.empty())
          live.push_back(&p);
      if (live.empty()) return Error(10);
      Tx& t = NewTx(s->id, TxType::kArchive, "archive");
      for (Package* p : live) p->tran_archive = t.id, ++t.archived;
      return NoContent();
    }
    if (is({"sources", "*", "curated-cran-add"}) && m == "POST") return CuratedAdd(*s, body());
    if (is({"sources", "*", "curated-cran-update"}) && m == "POST") return CuratedUpdate(*s, body());
    if (is({"sources", "*", "git-builder"}) && m == "POST") {
      if (s->type != SourceType::kGit) return Error(14, "Git builders belong to Git sources; '" + s->name + "' is not one.");
      auto b = body();
      Builder g;
      g.url = str(b, "url");
      if (g.url.empty()) return Error(7, "A required parameter is missing.");
      std::string base = g.url.substr(g.url.find_last_of('/') + 1);
      if (base.ends_with(".git")) base.resize(base.size() - 4);
      g.name = base.empty() ? "package" : base;
      g.ref = str(b, "ref").empty() ? "main" : str(b, "ref");  // the repository's default branch
      g.subdir = str(b, "subdir");
      g.trigger = b.value("build_trigger_type", 0);
      if (std::string key = str(b, "key"); !key.empty()) {
        for (const auto& c : credentials_)
          if (c.name == key) g.credential = c.id;
        if (!g.credential) return Error(4, "Unable to locate git credential '" + key + "'.");
      }
      for (const auto& o : builders_)
        if (o.source_id == s->id && o.name == g.name) return Error(21);
      g.id = next_id_++;
      g.source_id = s->id;
      builders_.push_back(g);
      return GitRun(builders_.back(), "", false);
    }
    if (is({"sources", "*", "git-builder", "edit"}) && m == "POST") {
      auto b = body();
      std::string name = str(b, "GitBuilderName");
      Builder* g = nullptr;
      for (auto& o : builders_)
        if (o.source_id == s->id && o.name == name) g = &o;
      if (!g) return Error(10);
      if (auto v = str(b, "Url"); !v.empty()) g->url = v;
      if (auto v = str(b, "Branch"); !v.empty()) g->ref = v;
      if (auto v = str(b, "SubDir"); !v.empty()) g->subdir = v;
      if (boolean(b, "RemoveSubDir")) g->subdir.clear();
      if (auto v = str(b, "CredentialName"); !v.empty()) {
        uint64_t cid = 0;
        for (const auto& c : credentials_)
          if (c.name == v) cid = c.id;
        if (!cid) return Error(4, "Unable to locate git credential '" + v + "'.");
        g->credential = cid;
      }
      if (boolean(b, "RemoveCredential")) g->credential = 0;
      return NoContent();
    }
    return Error(1);
  }

  // ---- Curated CRAN, syncs, Bioconductor ----
  if (m == "POST" && (is({"sync"}) || is({"sync-pypi"}) || is({"sync-bioc"}))) {
    if (offline_) return Unavailable();
    auto b = body();
    std::vector<Source*> list;
    if (seg[0] == "sync-bioc") {
      std::string name = str(b, "source_name");
      for (auto& s : sources_)
        if (s.type == SourceType::kBioconductor && (name.empty() || s.name == name)) list.push_back(&s);
      if (!name.empty() && list.empty())
        return Error(4, "Unable to locate Bioconductor source '" + name + "'.");
    } else {
      SourceType type = seg[0] == "sync" ? SourceType::kCran : SourceType::kPypi;
      for (auto& s : sources_)
        if (s.type == type) list.push_back(&s);
    }
    return StartSyncs(list);
  }
  if (n == 3 && seg[0] == "sync" && seg[1] == "list" && m == "GET") return SyncStatus(seg[2]);
  if (is({"bioc", "versions"}) && m == "GET") {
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

  // ---- Tokens and URLs ----
  if (is({"tokens"}) && m == "POST") {
    auto b = body();
    Token t;
    for (const auto& v : b.value("sources", nlohmann::json::array())) {
      std::string name = v.get<std::string>();
      if (name == "*") {
        t.all_sources = true;
        continue;
      }
      Source* s = FindSourceByName(name);
      if (!s) return Error(4, "Unable to locate source '" + name + "'.");
      t.sources.push_back(s->id);
    }
    t.description = str(b, "description");
    t.created = Now();
    int64_t ns = b.value("expires_after_duration", int64_t{0});
    t.expires = ns > 0 ? t.created + ns / 1000000000 : 0;
    t.guid = NewGuid();
    std::string token = "kvt_" + RandomHex(16);
    t.token_sha256 = Sha256Hex(token);  // enough to check one; a copied state file lets no one upload
    tokens_.push_back(t);
    J j = TokenJson(t, false);
    j["token"] = token;
    return Json(j);
  }
  if (is({"tokens"}) && m == "GET") {
    std::string revoked = QueryValue(q, "revoked"), expired = QueryValue(q, "expired");
    int64_t now = Now();
    J a = J::array();
    for (const auto& t : tokens_) {
      bool is_expired = t.expires && t.expires <= now;
      if ((revoked == "yes" && !t.revoked) || (revoked == "no" && t.revoked)) continue;
      if ((expired == "yes" && !is_expired) || (expired == "no" && is_expired)) continue;
      a.push_back(TokenJson(t, true));
    }
    return Json(a);
  }
  if (n == 2 && seg[0] == "tokens" && m == "DELETE") {
    std::string key = Unescape(seg[1]);
    for (auto& t : tokens_)
      if (t.guid == key || t.token_sha256 == Sha256Hex(key)) {
        t.revoked = true;
        return Json({{"guid", t.guid}});
      }
    return Error(4);
  }
  if (is({"url"}) && m == "POST") {
    auto b = body();
    std::string repo = str(b, "repo");
    const Repo* r = nullptr;
    for (const auto& x : repos_)
      if (x.name == repo) r = &x;
    if (!r) return Error(4, "Unable to locate repo '" + repo + "'.");
    std::string date = str(b, "snapshot").substr(0, 10);
    Url u;
    u.repo = repo;
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& p : b.value("pins", nlohmann::json::array()))
      wanted.emplace_back(str(p, "source"), str(p, "tx"));
    if (wanted.empty())
      for (uint64_t sid : r->sources)
        if (const Source* s = FindSource(sid)) wanted.emplace_back(s->name, "");
    for (const auto& [name, tx] : wanted) {
      const Source* s = FindSourceByName(name);
      if (!s || std::find(r->sources.begin(), r->sources.end(), s->id) == r->sources.end())
        return Error(14, "The source '" + name + "' is not subscribed to the repo '" + repo + "'.");
      // A pin without its own snapshot takes the identifier's date.
      Pin p{.source = name, .tx = tx.empty() ? date : tx, .source_id = s->id, .source_type = s->type};
      p.locked = boolean(b, "locked") || AllDigits(tx);
      std::string at = tx.empty() ? date : tx;
      int64_t limit = AllDigits(at) ? 0 : ParseDay(at) + 86399;
      if (!AllDigits(at) && !at.empty() && limit < 86399) return Error(14, "Invalid snapshot '" + at + "'.");
      for (const auto& t : txs_) {
        if (t.source_id != s->id) continue;
        if (AllDigits(at) ? t.id == std::stoull(at) : (at.empty() || t.created <= limit)) {
          p.tx_id = t.id;
          p.timestamp = t.created;
        }
      }
      if (AllDigits(at) && !p.tx_id) return Error(4, "Source '" + name + "' has no transaction " + at + ".");
      u.pins.push_back(p);
    }
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    do {
      u.upsi.clear();
      std::string r = RandomHex(10);  // a byte a letter: 256 is a multiple of 32, so every one is as likely
      for (size_t i = 0; i < r.size(); i += 2) u.upsi += kAlphabet[std::stoi(r.substr(i, 2), nullptr, 16) % 32];
    } while (std::any_of(urls_.begin(), urls_.end(), [&](const Url& o) { return o.upsi == u.upsi; }));
    urls_.push_back(u);
    J pins = J::array();
    for (const auto& p : u.pins) pins.push_back(PinJson(p));
    std::string example = "https://pm.example.org/" + repo + "/" + u.upsi;
    return Json(
        {{"upsi", u.upsi}, {"example", example}, {"short_url", ""}, {"short_example", ""}, {"pins", pins}});
  }
  if (n == 2 && seg[0] == "url" && m == "GET") {
    std::string key = Unescape(seg[1]);
    for (const auto& u : urls_)
      if (u.upsi == key || key.find(u.upsi) != std::string::npos) {
        J a = J::array();
        for (const auto& p : u.pins) a.push_back(PinJson(p));
        return Json(a);
      }
    return Error(4);
  }

  // ---- Git builders and credentials ----
  if (is({"git-builders"}) && m == "GET") {
    J a = J::array();
    for (const auto& b : builders_) {
      J j = BuilderJson(b);
      const Source* s = FindSource(b.source_id);
      j["SourceName"] = s ? s->name : "";
      std::string cred;
      for (const auto& c : credentials_)
        if (c.id == b.credential) cred = c.name;
      j["CredentialName"] = cred;
      a.push_back(j);
    }
    return Json({{"git_builders", a}});
  }
  if (n == 2 && seg[0] == "git-builder") {
    if (!ParseId(seg[1], id)) return Error(3, "The requested object ID is invalid.");
    auto it = std::find_if(builders_.begin(), builders_.end(), [&](const Builder& b) { return b.id == id; });
    if (it == builders_.end()) return Error(4);
    if (m == "DELETE") {
      builders_.erase(it);
      return NoContent();
    }
    if (m == "POST") {
      auto b = body();
      return GitRun(*it, str(b, "tag"), false);
    }
  }
  if (is({"git-package-builds"}) && m == "GET") {
    std::string name = QueryValue(q, "name"), source = QueryValue(q, "source");
    std::vector<const Run*> list;
    for (const auto& r : runs_) {
      const Builder* b = nullptr;
      for (const auto& x : builders_)
        if (x.id == r.builder) b = &x;
      if (!b) continue;
      const Source* s = FindSource(b->source_id);
      if (!name.empty() && b->name != name) continue;
      if (!source.empty() && (!s || s->name != source)) continue;
      list.push_back(&r);
    }
    std::reverse(list.begin(), list.end());
    auto [from, to] = PageRange(q, list.size());
    J a = J::array();
    for (size_t i = from; i < to; ++i) {
      const Run& r = *list[i];
      a.push_back({{"macro_id", r.macro_id},
                   {"job_id", r.job_id},
                   {"package_id", r.package_id ? J(r.package_id) : J(nullptr)},
                   {"guid", nullptr},
                   {"git_builder_id", r.builder},
                   {"sha", r.sha},
                   {"tag", r.tag.empty() ? J(nullptr) : J(r.tag)},
                   {"time", Rfc3339(r.time)},
                   {"failure", r.failure},
                   {"address", "127.0.0.1"},
                   {"version", r.version}});
    }
    return Json(a);
  }
  if (is({"config", "git"}) && m == "POST") {
    git_build_dir_ = str(body(), "builder_dir");
    return Json(J::object());
  }
  if (is({"git-credentials"}) && m == "POST") {
    auto b = body();
    Credential c{.id = 0, .name = str(b, "name"), .type = str(b, "auth_type")};
    if (c.name.empty()) return Error(7, "A required parameter is missing.");
    for (const auto& o : credentials_)
      if (o.name == c.name) return Error(21);
    c.id = next_id_++;
    credentials_.push_back(c);  // the key itself is not kept
    return Json({{"id", c.id}});
  }
  if (is({"git-credentials"}) && m == "GET") {
    J a = J::array();
    for (const auto& c : credentials_) a.push_back({{"id", c.id}, {"name", c.name}, {"type", c.type}});
    return Json({{"keys", a}});
  }
  if (n == 2 && seg[0] == "git-credentials" && m == "DELETE") {
    if (!ParseId(seg[1], id)) return Error(3, "The requested object ID is invalid.");
    auto it = std::find_if(credentials_.begin(), credentials_.end(),
                           [&](const Credential& c) { return c.id == id; });
    if (it == credentials_.end()) return Error(9);
    for (auto& b : builders_)
      if (b.credential == id) b.credential = 0;
    credentials_.erase(it);
    return NoContent();
  }

  // ---- Binary builds ----
  if (is({"snapshots"}) && m == "GET") {
    J a = J::array();
    for (const auto& t : txs_)
      if (t.type == TxType::kSync)
        a.push_back({{"id", t.id},
                     {"source_id", t.source_id},
                     {"guid", t.guid},
                     {"completed", Rfc3339(t.created)},
                     {"version", kVersion},
                     {"published_from", TimeOrNull(t.published ? t.published - 86400 : 0)},
                     {"published_to", TimeOrNull(t.published)}});
    return Json(a);
  }
  if (n == 3 && seg[0] == "snapshots" && seg[2] == "packages-added" && m == "GET") {
    std::string guid = Unescape(seg[1]);
    const Tx* cp = nullptr;
    for (const auto& t : txs_)
      if (t.type == TxType::kSync && (t.guid == guid || guid == "latest" || std::to_string(t.id) == guid)) cp = &t;
    if (!cp) return Error(4, "Unable to locate checkpoint '" + guid + "'.");
    std::vector<std::string> pkgs;
    for (auto [it, end] = q.equal_range("pkg"); it != end; ++it) pkgs.push_back(it->second);
    if (pkgs.empty())
      for (const auto& p : Catalogue())
        if (std::string(p.old_version) != p.new_version) pkgs.push_back(p.name);
    std::vector<std::string> rev;
    for (const auto& p : Catalogue())
      for (const char* dep : p.imports)
        if (std::find(pkgs.begin(), pkgs.end(), dep) != pkgs.end() &&
            std::find(rev.begin(), rev.end(), p.name) == rev.end() &&
            std::find(pkgs.begin(), pkgs.end(), p.name) == pkgs.end())
          rev.push_back(p.name);
    return Json({{"macro_tx_id", cp->id}, {"packages", pkgs}, {"rev_deps", rev}});
  }
  if (is({"build", "settings"}) && m == "GET") return Json({{"r_version", "4.4.2"}});
  if (is({"build"}) && m == "POST") {
    auto b = body();
    J a = J::array();
    std::string r_version = str(b, "r_version").empty() ? "4.4.2" : str(b, "r_version");
    for (const auto& v : b.value("packages", nlohmann::json::array())) {
      std::string pkg = v.get<std::string>();
      const CranPackage* cp = FindCran(pkg);
      std::string version = cp ? cp->new_version : "1.0";
      uint64_t src = 0;
      if (auto rid = b.find("repo_id"); rid != b.end() && rid->is_number())
        if (const Repo* r = FindRepo(rid->get<uint64_t>()); r && !r->sources.empty())
          src = r->sources.front();
      Tx& t = NewTx(src, TxType::kGitBuild, "build");
      t.tag = "binary build of " + pkg;
      std::string artifact = "/var/lib/vorlan-pm/builds/" + std::to_string(t.id) + "/" + pkg + "_" + version +
                             "_R_x86_64-pc-linux-gnu.tar.gz";
      logs_[t.id] = "Building binaries of " + pkg + " " + version + " for R " + r_version +
                    "\n* installing *source* package '" + pkg + "' ...\n* DONE (" + pkg +
                    ")\nBinary: " + artifact + "\n";
      a.push_back({{"package", pkg},
                   {"build_status", "succeeded"},
                   {"exit_code", 0},
                   {"duration_nsec", int64_t{2400000000}},
                   {"artifact", artifact},
                   {"log_file", "/var/lib/vorlan-pm/builds/" + std::to_string(t.id) + "/build.log"}});
    }
    return Json(a);
  }
  if (n == 3 && seg[0] == "launcher" && ParseId(seg[1], id) && seg[2] == "failure" && m == "GET") {
    if (!logs_.count(id)) return Error(4);
    return Json({{"done", true}, {"error", ""}});
  }
  if (n == 4 && seg[0] == "launcher" && ParseId(seg[1], id) && seg[2] == "logs" && seg[3] == "download" &&
      m == "GET") {
    auto it = logs_.find(id);
    if (it == logs_.end()) return Error(4);
    return Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = it->second};
  }

  // ---- Server operations ----
  if (is({"hup"}) && m == "POST") return NoContent();
  if (is({"offline"}) && m == "POST") {
    offline_ = true;
    return NoContent();
  }
  if (is({"online"}) && m == "POST") {
    offline_ = false;
    return NoContent();
  }
  if (is({"evict"}) && m == "POST") return NoContent();
  if (is({"nodes"}) && m == "GET")
    return Json(J::array({{{"id", 1},
                           {"hostname", "trial-node"},
                           {"ip", "127.0.0.1"},
                           {"heartbeat", Rfc3339(Now())},
                           {"mode", offline_ ? "offline" : "online"},
                           {"version", kVersion}}}));
  if ((is({"offline-cluster"}) || is({"online-cluster"})) && m == "POST") {
    auto b = body();
    for (const auto& v : b.value("nodes", nlohmann::json::array()))
      if (v.get<std::string>() != "trial-node")
        return Error(4, "Unknown node '" + v.get<std::string>() + "'.");
    offline_ = seg[0] == "offline-cluster";
    return Json({{"timed_out", false}});
  }
  if (is({"config", "debug", "logger"}) && m == "POST") {
    auto b = body();
    std::string action = str(b, "action");
    std::vector<std::string> regions;
    if (auto r = b.find("regions"); r != b.end() && r->is_array())
      for (const auto& v : *r) regions.push_back(v.get<std::string>());
    for (const auto& r : regions)
      if (std::find(kDebugRegions.begin(), kDebugRegions.end(), r) == kDebugRegions.end())
        return Error(14, "Unknown debug region '" + r + "'.");
    if (action == "activate")
      debug_regions_.insert(regions.begin(), regions.end());
    else if (action == "deactivate")
      for (const auto& r : regions) debug_regions_.erase(r);
    else if (action != "show")
      return Error(14);
    J out = J::object();
    for (const auto& r : kDebugRegions) out[r] = debug_regions_.count(r) > 0;
    return Json(out);
  }
  return Error(1);
}

// ---- Curated CRAN ----

Reply TrialModel::CuratedAdd(Source& s, const nlohmann::json& b) {
  if (s.type != SourceType::kCuratedCran)
    return Error(14, "The source '" + s.name + "' is not a curated CRAN source.");
  std::string tx = b.value("transaction", std::string());
  std::string day = SnapshotDays().back();
  if (!tx.empty()) {
    day.clear();
    for (const auto& d : SnapshotDays())
      if (d <= tx) day = d;
    if (AllDigits(tx)) {
      for (const auto& t : txs_)
        if (t.type == TxType::kSync && std::to_string(t.id) == tx) day = Day(t.published);
    }
    if (day.empty()) return Error(14, "No CRAN snapshot at or before '" + tx + "'.");
  }
  if (!s.snapshot.empty() && day < s.snapshot)
    return Error(14, "The source '" + s.name + "' is at snapshot " + s.snapshot +
                         "; packages can only be added from that snapshot or a later one (use update).");
  bool dry = b.value("dryrun", false), suggests = b.value("suggests", false);
  std::vector<std::string> requested;
  for (const auto& v : b.value("packages", nlohmann::json::array()))
    requested.push_back(v.get<std::string>());
  for (const auto& name : requested)
    if (!FindCran(name)) return Error(36, "Unknown package name: '" + name + "'.");
  // The requested packages and, depth first, what they import (and suggest, when asked).
  std::vector<std::pair<const CranPackage*, bool>> plan;
  std::set<std::string> seen;
  for (const auto* p : Live(s.id)) seen.insert(p->name);
  std::function<void(const CranPackage*, bool, bool)> visit = [&](const CranPackage* p, bool req,
                                                                  bool suggested) {
    if (!p || !seen.insert(p->name).second) return;
    plan.emplace_back(p, req);
    for (const char* d : p->imports) visit(FindCran(d), false, suggested);
    if (req && suggests)
      for (const char* d : p->suggests) visit(FindCran(d), false, true);
  };
  for (const auto& name : requested) visit(FindCran(name), true, false);
  J list = J::array();
  uint64_t tx_id = 0;
  if (!dry && !plan.empty()) tx_id = NewTx(s.id, TxType::kCranAdd, "add").id;
  for (const auto& [p, req] : plan) {
    Package pk;
    pk.id = next_id_++;
    pk.source_id = s.id;
    pk.name = p->name;
    pk.version = CranVersion(*p, day);
    pk.checksum = HexDigest(pk.name + pk.version);
    pk.tran_create = tx_id;
    pk.occurred = Now();
    J j = J{{"package_id", pk.id}, {"suggests_flag", false}, {"requested", req}};
    J rec = PackageRecordJson(pk);
    for (auto& [k, v] : rec.items()) j[k] = v;
    list.push_back(j);
    if (!dry) packages_.push_back(pk);
  }
  if (!dry && !plan.empty()) {
    for (auto& t : txs_)
      if (t.id == tx_id) t.added = static_cast<int64_t>(plan.size());
    s.snapshot = day;
  }
  std::string msg = plan.empty() ? "All requested packages are already in the source." : "";
  return Json(
      {{"id", tx_id}, {"transaction", day}, {"packages", list}, {"result_message", msg}, {"dryrun", dry}});
}

Reply TrialModel::CuratedUpdate(Source& s, const nlohmann::json& b) {
  if (s.type != SourceType::kCuratedCran)
    return Error(14, "The source '" + s.name + "' is not a curated CRAN source.");
  std::string tx = b.value("transaction", std::string());
  std::string day = SnapshotDays().back();
  if (!tx.empty()) {
    day.clear();
    for (const auto& d : SnapshotDays())
      if (d <= tx) day = d;
    if (day.empty()) return Error(14, "No CRAN snapshot at or before '" + tx + "'.");
  }
  if (!s.snapshot.empty() && day < s.snapshot)
    return Error(14, "The source '" + s.name + "' is already at snapshot " + s.snapshot + ".");
  bool dry = b.value("dryrun", false);
  std::vector<Package*> old;
  std::vector<Package> fresh;
  for (auto& p : packages_) {
    if (p.source_id != s.id || p.tran_delete || p.tran_archive) continue;
    const CranPackage* cp = FindCran(p.name);
    if (!cp || CranVersion(*cp, day) == p.version) continue;
    Package n = p;
    n.id = next_id_++;
    n.version = CranVersion(*cp, day);
    n.checksum = HexDigest(n.name + n.version);
    old.push_back(&p);
    fresh.push_back(n);
  }
  J install = J::array(), archive = J::array();
  uint64_t tx_id = 0;
  if (!dry && !fresh.empty()) {
    Tx& t = NewTx(s.id, TxType::kCranAdd, "update");
    tx_id = t.id;
    t.added = static_cast<int64_t>(fresh.size());
    t.archived = static_cast<int64_t>(old.size());
  }
  auto entry = [&](const Package& p) {
    J j = J{{"package_id", p.id}, {"suggests_flag", false}, {"requested", false}};
    J rec = PackageRecordJson(p);
    for (auto& [k, v] : rec.items()) j[k] = v;
    return j;
  };
  for (Package* p : old) {
    archive.push_back(entry(*p));
    if (!dry) p->tran_archive = tx_id;
  }
  for (auto& p : fresh) {
    p.tran_create = tx_id;
    p.occurred = Now();
    install.push_back(entry(p));
  }
  if (!dry) {
    for (auto& p : fresh) packages_.push_back(p);
    s.snapshot = day;
  }
  return Json({{"transaction", day},
               {"cran_update_available", !fresh.empty()},
               {"packages_to_install", install},
               {"packages_to_archive", archive},
               {"result_message", ""},
               {"dryrun", dry}});
}

// ---- Syncs ----

Reply TrialModel::StartSyncs(const std::vector<Source*>& sources) {
  J out = J::array();
  for (Source* s : sources) {
    const Sync* running = nullptr;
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

Reply TrialModel::SyncStatus(const std::string& guid) {
  auto it = syncs_.find(guid);
  if (it == syncs_.end()) return Error(4);
  const Sync& sy = it->second;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sy.started).count();
  double f = std::min(1.0, sync_seconds_ > 0 ? elapsed / sync_seconds_ : 1.0);
  bool done = f >= 1.0;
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
    sy.recorded = true;
    if (Source* s = FindSource(sy.source_id)) {
      s->last_sync = sy.started_unix + static_cast<int64_t>(sync_seconds_);
      Tx& t = NewTx(s->id, TxType::kSync, "sync");
      t.published = s->last_sync;
      t.added = 1800;
    }
  }
}

// ---- Git builds ----

Reply TrialModel::GitRun(Builder& b, const std::string& tag, bool failure) {
  std::string sha = RandomHex(20);
  Tx& t = NewTx(b.source_id, failure ? TxType::kGitBuildFailure : TxType::kGitBuild, "build");
  b.last_sha = sha;
  b.last_build = t.created;
  ++b.build_number;
  std::string version = tag.empty() ? "1.0." + std::to_string(b.build_number) : tag;
  if (version.starts_with("v")) version = version.substr(1);
  Package p;
  p.id = next_id_++;
  p.source_id = b.source_id;
  p.name = b.name;
  p.version = version;
  p.checksum = HexDigest(p.name + p.version + sha);
  p.tran_create = t.id;
  p.occurred = t.created;
  for (auto& o : packages_)
    if (o.source_id == p.source_id && o.name == p.name && o.version == p.version && !o.tran_delete)
      o.tran_delete = t.id;
  packages_.push_back(p);
  t.added = 1;
  runs_.push_back(Run{.macro_id = t.id,
                      .job_id = next_id_++,
                      .builder = b.id,
                      .package_id = p.id,
                      .sha = sha,
                      .tag = tag,
                      .version = version,
                      .time = t.created,
                      .failure = failure});
  logs_[t.id] = "Cloning " + b.url + (b.ref.empty() ? "" : " (" + b.ref + ")") + "\nBuilding " + b.name +
                " " + version + " at " + sha + "\n* checking for file '" + b.name +
                "/DESCRIPTION' ... OK\n* building '" + b.name + "_" + version + ".tar.gz'\nDone.\n";
  J candidate{{"trigger_type", b.trigger}, {"tag", tag}, {"sha", sha}, {"action", 0}, {"package_id", p.id}};
  std::string key = std::string("candidate_0_") + sha + (tag.empty() ? "" : "_" + tag);
  return Json({{"git_builder", BuilderJson(b)},
               {"git_build_candidates", J{{key, candidate}}},
               {"git_build_concurrency", 2}});
}

}  // namespace kelvo::trial

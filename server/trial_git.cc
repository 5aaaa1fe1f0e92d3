// Git builders and their credentials: a builder builds at once when created or run.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

// The name is the last part of the URL without ".git"; without a branch a builder follows main.
Reply TrialModel::CreateBuilder(Ctx& c) {
  Source* s = c.source;
  if (s->type != SourceType::kGit)
    return Error(14, "Git builders belong to Git sources; '" + s->name + "' is not one.");
  auto b = c.Body();
  Builder g;
  g.url = Str(b, "url");
  if (g.url.empty()) return Error(7, "A required parameter is missing.");
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole URL is taken. A
  // URL ending in /hello.git gives "hello.git", then "hello"; one ending in a slash leaves base
  // empty, and the builder is named "package".
  std::string base = g.url.substr(g.url.find_last_of('/') + 1);
  if (base.ends_with(".git")) base.resize(base.size() - 4);
  g.name = base.empty() ? "package" : base;
  g.ref = Str(b, "ref").empty() ? "main" : Str(b, "ref");
  g.subdir = Str(b, "subdir");
  g.trigger = b.value("build_trigger_type", 0);
  if (std::string key = Str(b, "key"); !key.empty()) {
    // 0 means no such credential; ids start at 1, so 0 also serves as the builder's mark for
    // having none.
    g.credential = CredentialId(key);
    if (!g.credential) return Error(4, "Unable to locate git credential '" + key + "'.");
  }
  // Names are unique within one source only, because EditBuilder finds a builder by source and
  // name. The check comes before an id is taken or anything is stored, so a refusal changes
  // nothing.
  for (const auto& o : builders_)
    if (o.source_id == s->id && o.name == g.name) return Error(21);
  g.id = next_id_++;
  g.source_id = s->id;
  builders_.push_back(g);
  // GitRun gets the stored element, not the local g that push_back copied; otherwise the build
  // number and last commit it updates would be lost.
  return GitRun(builders_.back(), "", false);
}

uint64_t TrialModel::CredentialId(const std::string& name) const {
  for (const auto& c : credentials_)
    if (c.name == name) return c.id;
  return 0;
}

Reply TrialModel::EditBuilder(Ctx& c) {
  auto b = c.Body();
  std::string name = Str(b, "GitBuilderName");
  auto g = std::find_if(builders_.begin(), builders_.end(),
                        [&](const Builder& o) { return o.source_id == c.source->id && o.name == name; });
  if (g == builders_.end()) return Error(10);
  // An empty value leaves its field as it was, which is why clearing needs the separate Remove
  // flags; those run after the matching assignment and win when a request has both. The name is
  // kept even when the URL changes.
  if (auto v = Str(b, "Url"); !v.empty()) g->url = v;
  if (auto v = Str(b, "Branch"); !v.empty()) g->ref = v;
  if (auto v = Str(b, "SubDir"); !v.empty()) g->subdir = v;
  if (Flag(b, "RemoveSubDir")) g->subdir.clear();
  if (auto v = Str(b, "CredentialName"); !v.empty()) {
    uint64_t cid = CredentialId(v);
    if (!cid) return Error(4, "Unable to locate git credential '" + v + "'.");
    g->credential = cid;
  }
  if (Flag(b, "RemoveCredential")) g->credential = 0;
  return NoContent();
}

Reply TrialModel::ListBuilders(Ctx&) {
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

Reply TrialModel::DeleteBuilder(Ctx& c) {
  auto it = std::find_if(builders_.begin(), builders_.end(), [&](const Builder& b) { return b.id == c.id; });
  if (it == builders_.end()) return Error(4);
  // The packages and runs it produced stay in the model, but GitBuilds no longer lists those runs,
  // as it skips a run whose builder is gone.
  builders_.erase(it);
  return NoContent();
}

Reply TrialModel::RunBuilder(Ctx& c) {
  auto it = std::find_if(builders_.begin(), builders_.end(), [&](const Builder& b) { return b.id == c.id; });
  if (it == builders_.end()) return Error(4);
  return GitRun(*it, Str(c.Body(), "tag"), false);
}

Reply TrialModel::GitBuilds(Ctx& c) {
  std::string name = c.Q("name"), source = c.Q("source");
  std::vector<const Run*> list;
  for (const auto& r : runs_) {
    auto b =
        std::find_if(builders_.begin(), builders_.end(), [&](const Builder& x) { return x.id == r.builder; });
    if (b == builders_.end()) continue;
    const Source* s = FindSource(b->source_id);
    if (!name.empty() && b->name != name) continue;
    if (!source.empty() && (!s || s->name != source)) continue;
    list.push_back(&r);
  }
  // runs_ grows at the end, so reversing puts the newest run first. Paging follows filtering, so
  // pages count only the runs that match.
  std::reverse(list.begin(), list.end());
  auto [from, to] = PageRange(c.query, list.size());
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

Reply TrialModel::SetGitDir(Ctx& c) {
  git_build_dir_ = Str(c.Body(), "builder_dir");
  return Json(J::object());
}

// Credentials keep their name and type only, never the key.
Reply TrialModel::CreateCredential(Ctx& c) {
  auto b = c.Body();
  Credential cred{.id = 0, .name = Str(b, "name"), .type = Str(b, "auth_type")};
  if (cred.name.empty()) return Error(7, "A required parameter is missing.");
  if (CredentialId(cred.name)) return Error(21);
  cred.id = next_id_++;
  credentials_.push_back(cred);
  return Json({{"id", cred.id}});
}

Reply TrialModel::ListCredentials(Ctx&) {
  J a = J::array();
  for (const auto& c : credentials_) a.push_back({{"id", c.id}, {"name", c.name}, {"type", c.type}});
  return Json({{"keys", a}});
}

Reply TrialModel::DeleteCredential(Ctx& c) {
  auto it = std::find_if(credentials_.begin(), credentials_.end(),
                         [&](const Credential& x) { return x.id == c.id; });
  if (it == credentials_.end()) return Error(9);
  // Builders that used it fall back to none; otherwise they would keep an id that matches nothing.
  for (auto& b : builders_)
    if (b.credential == c.id) b.credential = 0;
  credentials_.erase(it);
  return NoContent();
}

// A run builds at once: a new commit, a package version 1.0.<build number> (or the tag without a leading
// "v"), a transaction with its log.
Reply TrialModel::GitRun(Builder& b, const std::string& tag, bool failure) {
  std::string sha = RandomHex(20);
  // b has to be an element of builders_, as its counters are updated in place. t refers into txs_
  // and is used almost to the end, so no second NewTx may come in between: it could move the
  // vector's storage.
  Tx& t = NewTx(b.source_id, failure ? TxType::kGitBuildFailure : TxType::kGitBuild, "build");
  b.last_sha = sha;
  b.last_build = t.created;
  ++b.build_number;
  // The number was raised just above, so a new builder's first untagged build is 1.0.1. Tagged
  // builds raise it too: after 1.0.1, a build tagged v2.0.0 gets version 2.0.0, and the next
  // untagged one is 1.0.3.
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
  // A live package of the same name and version is marked deleted by this transaction, so that the
  // new one takes its place. This has to come before the push_back, or the new package would match
  // itself and be deleted at once.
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
  // The key holds the raw tag, not the version made from it: tag v2.0.0 ends it in _v2.0.0, and
  // without a tag it stops after the commit.
  std::string key = std::string("candidate_0_") + sha + (tag.empty() ? "" : "_" + tag);
  return Json({{"git_builder", BuilderJson(b)},
               {"git_build_candidates", J{{key, candidate}}},
               {"git_build_concurrency", 2}});
}

}  // namespace kelvo::trial

// Repositories and sources: creating, editing and deleting them, subscriptions, and what a repository lists.
#include <algorithm>

#include "trial_model.h"

namespace kelvo::trial {

Reply TrialModel::ListRepos(Ctx&) {
  J a = J::array();
  for (const auto& r : repos_) a.push_back(RepoJson(r));
  return Json(a);
}

Reply TrialModel::CreateRepo(Ctx& c) {
  auto b = c.Body();
  std::string name = Str(b, "name");
  if (name.empty()) return Error(7, "A required parameter is missing.");
  for (const auto& r : repos_)
    if (r.name == name) return Error(21);
  Repo r;
  r.id = next_id_++;
  r.name = name;
  r.description = Str(b, "description");
  r.has_description = !r.description.empty();
  std::string type = Lower(Str(b, "type"));
  // Case does not matter, as the type was lowered above. Anything other than the two named types,
  // an empty one included, makes an "R" repository.
  r.type = type == "python" ? "Python" : type == "bioconductor" ? "Bioconductor" : "R";
  r.created = Now();
  repos_.push_back(r);
  return Json(RepoJson(r));
}

Reply TrialModel::DeleteRepo(Ctx& c) {
  // The index comes from pointer arithmetic, so c.repo must point into repos_ itself and not at a
  // copy. The pointer must not be used after the erase.
  repos_.erase(repos_.begin() + (c.repo - repos_.data()));
  return NoContent();
}

Reply TrialModel::EditRepo(Ctx& c) {
  auto b = c.Body();
  std::string name = Str(b, "name");
  if (name.empty()) return Error(7, "A required parameter is missing.");
  // The repository's own id is left out of the duplicate test, so its description can be edited
  // while the name stays the same.
  for (const auto& o : repos_)
    if (o.name == name && o.id != c.repo->id) return Error(21);
  c.repo->name = name;
  c.repo->description = Str(b, "description");
  // The description is replaced along with the name, and an empty one clears the flag.
  c.repo->has_description = !c.repo->description.empty();
  return NoContent();
}

Reply TrialModel::Subscribe(Ctx& c) {
  Repo* r = c.repo;
  Source* s = FindSourceByName(Str(c.Body(), "source"));
  if (!s) return Error(4);
  if (std::find(r->sources.begin(), r->sources.end(), s->id) != r->sources.end())
    return Error(21, "The source '" + s->name + "' is already subscribed to the repo '" + r->name + "'.");
  bool python = s->type == SourceType::kPypi;
  // Refuses when exactly one side is Python: a PyPI source with an "R" repository, or a CRAN
  // source with a "Python" one. The message depends on which side it was.
  if (python != (r->type == "Python"))
    return Error(14, python ? "A PyPI source can only be subscribed to a Python repo."
                            : "A Python repo can only subscribe to PyPI sources.");
  // One-way rule: a Bioconductor repository takes no other kind of source, but an "R" repository
  // may take a Bioconductor source.
  if (r->type == "Bioconductor" && s->type != SourceType::kBioconductor &&
      s->type != SourceType::kBiocInternal)
    return Error(14, "A Bioconductor repo can only subscribe to Bioconductor sources.");
  // New sources go to the end. RepoSources and RepoPackages follow this order, and Reorder changes
  // it.
  r->sources.push_back(s->id);
  return Json(RepoJson(*r));
}

Reply TrialModel::Unsubscribe(Ctx& c) {
  auto it = std::find(c.repo->sources.begin(), c.repo->sources.end(), c.id);
  if (it == c.repo->sources.end()) return Error(9);
  c.repo->sources.erase(it);
  return NoContent();
}

Reply TrialModel::Reorder(Ctx& c) {
  std::vector<uint64_t> ids;
  for (const auto& v : c.Body().value("source_ids", nlohmann::json::array()))
    ids.push_back(v.get<uint64_t>());
  // Sorted copies are compared, so the request must hold the same ids in any order. For sources 1,
  // 2, 3, the list 3, 1, 2 passes, while 1, 2 or 1, 1, 2 is refused. The unsorted ids are what
  // gets stored.
  auto a = ids, b = c.repo->sources;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) return Error(14, "The source ids must be exactly the sources subscribed to the repo.");
  c.repo->sources = ids;
  return NoContent();
}

Reply TrialModel::RepoSources(Ctx& c) {
  J a = J::array();
  int64_t order = 0;
  // The position goes up just for sources that are found, so the numbers in the reply run from 0
  // without gaps.
  for (uint64_t sid : c.repo->sources)
    if (const Source* s = FindSource(sid)) a.push_back(SourceJson(*s, order++));
  return Json(a);
}

Reply TrialModel::RepoPackages(Ctx& c) {
  if (c.repo->sources.empty()) return Error(23);
  std::string name = c.Q("name"), like = Lower(c.Q("name_like"));
  std::vector<const Package*> all;
  // Packages are gathered source by source in subscription order. A name held by two sources
  // appears once for each.
  for (uint64_t sid : c.repo->sources)
    for (const Package* p : Live(sid)) {
      if (!name.empty() && p->name != name) continue;
      if (!like.empty() && Lower(p->name).find(like) == std::string::npos) continue;
      all.push_back(p);
    }
  // Must come before paging, so that an exact match deep in the list reaches the first page. The
  // stable partition keeps the order within both groups: for "dt", the list "dtplyr", "DT" becomes
  // "DT", "dtplyr".
  if (!like.empty() && c.Q("exact_first") == "true")
    std::stable_partition(all.begin(), all.end(), [&](const Package* p) { return Lower(p->name) == like; });
  auto [from, to] = PageRange(c.query, all.size());
  // The array is put together as text, one package at a time, so no JSON tree of the whole page is
  // held. With an empty range the body is "[]".
  std::string out = "[";
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ',';
    out += PackageJson(*all[i]).dump();
  }
  out += "]";
  return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(out)};
}

// Known for a few packages, whatever the repository holds.
Reply TrialModel::SystemRequirements(Ctx& c) {
  std::vector<std::string> names;
  if (c.Q("all") == "true") {
    for (uint64_t sid : c.repo->sources)
      for (const Package* p : Live(sid)) names.push_back(p->name);
  } else {
    // pkgname may be repeated in the query, and each value adds a name.
    for (auto [it, end] = c.query.equal_range("pkgname"); it != end; ++it) names.push_back(it->second);
  }
  std::string distribution = c.Q("distribution");
  std::string install =
      distribution == "redhat" || distribution == "centos" ? "dnf install -y" : "apt-get install -y";
  J list = J::array();
  // Names without an entry in SysReqs add nothing to the reply and cause no error.
  for (const auto& name : names)
    for (const auto& s : SysReqs())
      if (name == s.name) {
        J pk = J::array();
        // One command installs all of an entry's packages: for "a" and "b" on centos the line is
        // "dnf install -y a b".
        std::string line = install;
        for (const char* p : s.packages) {
          pk.push_back(p);
          line += std::string(" ") + p;
        }
        list.push_back({{"name", name}, {"requirements", {{"packages", pk}, {"install_scripts", {line}}}}});
      }
  return Json({{"requirements", list}});
}

Reply TrialModel::Ashes(Ctx& c) {
  J out = J::object();
  // Groups the first 12 characters of each checksum by distro. The array for a distro comes into
  // being with its first push, so a distro without a match is absent, and no match at all gives an
  // empty object.
  for (uint64_t sid : c.repo->sources)
    for (const auto& p : packages_)
      if (p.source_id == sid && p.name == c.Arg() && !p.distro.empty() && !p.tran_delete)
        out[p.distro].push_back(p.checksum.substr(0, 12));
  return Json(out);
}

Reply TrialModel::ListSources(Ctx&) {
  J a = J::array();
  for (const auto& s : sources_) a.push_back(SourceJson(s));
  return Json({{"Sources", a}});
}

Reply TrialModel::CreateSource(Ctx& c) {
  auto b = c.Body();
  Source s;
  // A missing type counts as 0. The number is cast unchecked, so the branches below have to turn
  // away the kinds that cannot be created.
  s.type = static_cast<SourceType>(b.value("type", 0));
  s.created = Now();
  if (s.type == SourceType::kBioconductor) {
    std::string v = Str(b, "bioc_version");
    if (std::none_of(BiocReleases().begin(), BiocReleases().end(),
                     [&](const auto& r) { return v == r.version; }))
      return Error(14, "Unknown Bioconductor version '" + v + "'.");
    // The name follows from the version and any name in the request is ignored. The duplicate test
    // below therefore refuses a second source for the version while the first keeps this name.
    s.name = "bioc-" + v;
    s.bioc_version = v;
  } else {
    s.name = Str(b, "name");
    if (s.name.empty()) return Error(7, "A required parameter is missing.");
    bool curated = s.type == SourceType::kCuratedCran || s.type == SourceType::kCranSnapshot;
    if (s.type != SourceType::kLocal && s.type != SourceType::kGit && !curated) return Error(14);
    std::string pin = Str(b, "pin");
    if (curated) {
      // Without a pin, a curated or snapshot source starts at the last day in the list.
      s.snapshot = SnapshotDays().back();
      if (!pin.empty()) {
        bool found = false;
        // For a date, the last day not after it wins, which relies on ascending days. found tells
        // a real match from the default set above, so a date before the first day is refused
        // instead of getting the latest.
        for (const auto& d : SnapshotDays())
          if (d <= pin || (AllDigits(pin) && pin != "0")) s.snapshot = d, found = true;
        if (!found) return Error(14, "No CRAN snapshot at or before '" + pin + "'.");
      }
    }
  }
  // Tested before an id is taken, and for both branches, since lookups by name such as Subscribe's
  // need names to be unique.
  if (FindSourceByName(s.name)) return Error(21);
  s.id = next_id_++;
  sources_.push_back(s);
  return Json(SourceJson(s));
}

Reply TrialModel::RenameSource(Ctx& c) {
  std::string name = Str(c.Body(), "name");
  if (name.empty()) return Error(7, "A required parameter is missing.");
  // Finding the source itself is no conflict, so renaming it to its present name succeeds.
  if (Source* o = FindSourceByName(name); o && o != c.source) return Error(21);
  if (c.source->type == SourceType::kCran || c.source->type == SourceType::kPypi)
    return Error(15, "Immutable field cannot be changed.");
  c.source->name = name;
  return NoContent();
}

bool TrialModel::Subscribed(uint64_t source_id) const {
  // Guards DeleteSource and ClearSource: one repository that lists the source is enough to refuse
  // them.
  return std::any_of(repos_.begin(), repos_.end(), [&](const Repo& r) {
    return std::find(r.sources.begin(), r.sources.end(), source_id) != r.sources.end();
  });
}

Reply TrialModel::DeleteSource(Ctx& c) {
  Source* s = c.source;
  if (Subscribed(s->id)) return Error(22);
  if (s->type == SourceType::kCran || s->type == SourceType::kPypi) return Error(11);
  // Packages and builders refer to their source by id, so they go with it. The source itself is
  // erased last because s points into sources_ and both conditions read its id. Its transactions
  // stay in txs_.
  std::erase_if(packages_, [&](const Package& p) { return p.source_id == s->id; });
  std::erase_if(builders_, [&](const Builder& b) { return b.source_id == s->id; });
  sources_.erase(sources_.begin() + (s - sources_.data()));
  return NoContent();
}

Reply TrialModel::ClearSource(Ctx& c) {
  if (Subscribed(c.source->id)) return Error(22);
  // Unlike DeleteSource, this keeps the source and marks its packages as deleted, archived ones
  // included. The transaction is made even when there is nothing left to mark, with a removed
  // count that is not raised.
  Tx& t = NewTx(c.source->id, TxType::kDelete, "clear");
  for (auto& p : packages_)
    if (p.source_id == c.source->id && !p.tran_delete) p.tran_delete = t.id, ++t.removed;
  return NoContent();
}

Reply TrialModel::SourceTransactions(Ctx& c) {
  std::vector<const Tx*> list;
  for (const auto& t : txs_)
    if (t.source_id == c.source->id) list.push_back(&t);
  // Reversed before paging, so the first page holds the transactions stored last.
  std::reverse(list.begin(), list.end());
  auto [from, to] = PageRange(c.query, list.size());
  J a = J::array();
  for (size_t i = from; i < to; ++i) a.push_back(TxJson(*list[i]));
  return Json(a);
}

}  // namespace kelvo::trial

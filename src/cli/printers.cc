/*
 * Prints repositories and sources as JSON or as lines for people. Most printers take the form and
 * branch on it; PrintEverythingList has only the human form. Sources of a Bioconductor repository
 * pass through SortBiocSources first, so they appear newest version first. Long source lists are
 * gathered in a string that is written out whenever it passes 64 KiB, which keeps memory use small
 * and writes few.
 */
#include "cli/printers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "cli/output.h"
#include "records/version.h"
#include "util/json.h"

namespace kelvo::cli {
namespace {

using records::RepoRecord;
using records::SourceListing;
using records::SourceRecord;

std::string DescPart(const RepoRecord& r) {
  return r.Description.Valid && !r.Description.String.empty() ? " - " + r.Description.String : "";
}

std::string TypePart(const RepoRecord& r) {
  std::string name = r.Type.String();
  return name.empty() ? "" : " - " + name;
}

std::string RepoLine(const RepoRecord& r) {
  return r.Name + DescPart(r) + TypePart(r);
}

json::Value SourceOutput(const SourceRecord& s) {
  json::Value v = json::Value::object();
  v["id"] = s.Id;
  v["name"] = s.Name;
  v["type"] = s.Type.Name();
  return v;
}

// The listing of a large server is written straight from the records, as SourceOutput would encode them.
void PrintSourcesJson(const records::SourceListings& sources, std::ostream& out) {
  if (sources.empty()) {
    out << "[]\n";
    return;
  }
  // What follows each name depends only on the type: written once for each of the few types.
  auto tail = [](std::string_view type) {
    std::string t = ",\n    \"type\": ";
    json::AppendString(t, type);
    return t + "\n  }";
  };
  std::array<std::string, 8> tails;
  // Indexes 0 to 7 are type values; a listing whose type is outside that range gets unknown_tail,
  // with an empty type name.
  for (int16_t t = 0; t < 8; ++t) tails[t] = tail(records::SourceType{t}.Name());
  const std::string unknown_tail = tail("");
  std::string buf = "[";
  // Twice the 64 KiB at which the buffer is written out, leaving room for the record that crosses
  // the limit.
  buf.reserve(1 << 17);
  char id[24];
  bool first = true;
  for (const SourceListing& s : sources) {
    buf.append(first ? "\n  {\n    \"id\": " : ",\n  {\n    \"id\": ");
    first = false;
    // A 64-bit number needs at most 20 characters, so 24 suffice. to_chars writes no terminator;
    // its ptr marks the end.
    buf.append(id, std::to_chars(id, id + sizeof id, s.Id).ptr);
    buf.append(",\n    \"name\": ");
    json::AppendString(buf, s.Name);
    buf.append(s.Type.value >= 0 && s.Type.value < 8 ? tails[s.Type.value] : unknown_tail);
    if (buf.size() > (1 << 16)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  buf += "\n]\n";
  out << buf;
}

// A template because it serves both the full records of one repository and the lighter listings of
// all sources.
template <class Sources>
void PrintSourceLines(const Sources& sources, std::ostream& out, const char* prefix) {
  std::string buf;
  for (const auto& s : sources) {
    buf += prefix;
    buf += s.Name;
    buf += " (";
    buf += s.Type.Name();
    buf += ")\n";
    if (buf.size() > (1 << 16)) {
      out << buf;
      buf.clear();
    }
  }
  out << buf;
}

}  // namespace

// Sorts by the version in the name, highest first: "bioc-3.18" comes before "bioc-3.9", which a
// plain text sort would reverse. Names that do not parse share a default version and keep their
// order among themselves.
void SortBiocSources(std::vector<SourceRecord>& sources) {
  auto version = [](const SourceRecord& s) {
    std::string_view n = s.Name;
    if (n.starts_with("bioc-")) n.remove_prefix(5);
    auto v = records::ParseNewVersion(n);
    return v ? *v : records::Version{};
  };
  std::vector<std::pair<records::Version, SourceRecord>> keyed;
  keyed.reserve(sources.size());
  // The key is worked out once per record, not at each comparison. std::move is only a cast here:
  // the record is moved while the pair is built, after version(s) has returned.
  for (auto& s : sources) keyed.emplace_back(version(s), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return records::CompareVersions(a.first, b.first) > 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) sources[i] = std::move(keyed[i].second);
}

// Lists each repository with its sources, then the sources that belong to none. A source in two
// repositories is printed under both.
void PrintEverythingList(std::vector<RepoWithSources> repos, const records::SourceListings& sources,
                         std::ostream& out) {
  std::unordered_set<uint64_t> subscribed;
  for (auto& r : repos) {
    out << RepoLine(r.Repo) << "\n";
    if (r.Repo.Type.value == records::RepoType::Bioconductor) SortBiocSources(r.Sources);
    PrintSourceLines(r.Sources, out, " - ");
    for (const auto& s : r.Sources) subscribed.insert(s.Id);
  }
  bool header = false;
  for (const auto& s : sources) {
    if (subscribed.count(s.Id)) continue;
    // Printed ahead of the first unsubscribed source, so the heading is absent when there is none.
    if (!header) out << "No Subscriptions\n";
    header = true;
    out << " - " << s.Name << " (" << s.Type.Name() << ")\n";
  }
}

void PrintRepos(const std::optional<std::vector<RepoRecord>>& repos, std::ostream& out, OutputForm form) {
  if (form == OutputForm::kJson) {
    PrintJsonList(out, repos, [](const RepoRecord& r) { return records::ToJson(r); });
    return;
  }
  out << "Repositories:\n";
  // An absent list leaves just the heading here, while the JSON form prints null.
  if (repos)
    for (const auto& r : *repos) out << "--" << RepoLine(r) << "\n";
}

void PrintRepoSources(std::vector<SourceRecord> sources, std::ostream& out, OutputForm form,
                      const RepoRecord& repo) {
  // Done before the form is chosen, so JSON and human output share one order.
  if (repo.Type.value == records::RepoType::Bioconductor) SortBiocSources(sources);
  if (form == OutputForm::kJson) {
    PrintJsonList(out, sources, [](const SourceRecord& s) { return records::ToJson(s); });
    return;
  }
  out << "Repository: " << repo.Name << "\nSources:\n";
  PrintSourceLines(sources, out, "--");
}

void PrintRepoInfo(std::ostream& out, OutputForm form, const RepoRecord& repo) {
  if (form == OutputForm::kJson) {
    PrintJson(out, records::ToJson(repo));
    return;
  }
  out << "Repository: " << RepoLine(repo) << "\n";
}

void PrintSources(const records::SourceListings& sources, std::ostream& out, OutputForm form) {
  if (form == OutputForm::kJson) {
    PrintSourcesJson(sources, out);
    return;
  }
  out << "Sources:\n";
  PrintSourceLines(sources, out, "--");
}

void PrintSourceInfo(std::ostream& out, OutputForm form, const SourceRecord& source) {
  if (form == OutputForm::kJson) {
    // Uses the short form with id, name and type, the same fields as the full listing, and not
    // records::ToJson.
    PrintJson(out, SourceOutput(source));
    return;
  }
  out << "Source '" << source.Name << "':\n  Type:  " << source.Type.Name() << "\n";
}

}  // namespace kelvo::cli

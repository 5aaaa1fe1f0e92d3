// list (everything), list repos, list sources, info.
#include "cli/commands.h"
#include "cli/printers.h"

namespace kelvo::cli {
namespace {

// What a listing prints when the server sent no list.
const records::SourceListings kNoSources;

// Joins each repo with its sources by one RepoSourceList request per repo, so 3 repos cost 5
// requests in total. Printing waits until all answers are in: one failed request returns its error
// and no partial listing appears.
Result<void> ListEverything(Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  auto sources = client.SourceListings();
  if (!sources) return Err(sources);
  auto repos = client.RepoList();
  if (!repos) return Err(repos);
  std::vector<RepoWithSources> pairs;
  // The list itself may be absent in a successful answer; pairs then stays empty and the sources
  // are still printed.
  if (*repos) {
    pairs.reserve((*repos)->size());
    for (auto& r : **repos) {
      auto subscribed = client.RepoSourceList(r.Id);
      if (!subscribed) return Err(subscribed);
      // The record is moved out only after its Id has served for the request above. An absent
      // source list becomes an empty one, so the repo is still listed.
      pairs.push_back({std::move(r), subscribed->value_or(std::vector<records::SourceRecord>{})});
    }
  }
  // Always the human form.
  PrintEverythingList(std::move(pairs), *sources ? **sources : kNoSources, ctx.out);
  return {};
}

Result<void> ListRepos(Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  auto repos = client.RepoList();
  if (!repos) return Err(repos);
  PrintRepos(*repos, ctx.out, ctx.Form());
  return {};
}

// An empty repoName means no filter: sources are then listed globally.
struct ListSourcesOptions {
  std::string repoName;
};

// With a repo name, the name is first resolved to a record, because the source list is requested
// by Id.
Result<void> ListSources(ListSourcesOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  ctx.SilenceUsage();
  if (!o.repoName.empty()) {
    auto repo = client.RepoGetByName(o.repoName);
    if (!repo) return Err(repo);
    auto sources = client.RepoSourceList(repo->Id);
    if (!sources) return Err(sources);
    // With an Id of 0 or an absent list nothing is printed, and the command still succeeds.
    if (repo->Id != 0 && *sources) PrintRepoSources(std::move(**sources), ctx.out, ctx.Form(), *repo);
    return {};
  }
  auto list = client.SourceListings();
  if (!list) return Err(list);
  PrintSources(*list ? **list : kNoSources, ctx.out, ctx.Form());
  return {};
}

struct InfoOptions {
  std::string sourceName, repoName;
};

// Needs exactly one of the two names. The flags are checked after connecting, so a connection
// error is reported ahead of a wrong flag combination.
Result<void> Info(InfoOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // Emptiness stands for "not given": an empty --source next to --repo=x passes this check and
  // shows the repo.
  if (!o.sourceName.empty() && !o.repoName.empty())
    return Fail("The info command cannot use both the --source and --repo flag.");
  if (!o.sourceName.empty()) {
    auto s = client.SourceGetByName(o.sourceName);
    if (!s) return Err(s);
    PrintSourceInfo(ctx.out, ctx.Form(), *s);
    return {};
  }
  if (!o.repoName.empty()) {
    auto r = client.RepoGetByName(o.repoName);
    if (!r) return Err(r);
    PrintRepoInfo(ctx.out, ctx.Form(), *r);
    return {};
  }
  return Fail("The info command requires either the --source or --repo flag.");
}

}  // namespace

// Gives the existing list command its own action for use without a subcommand, then hangs repos
// and sources below it. The info command goes on the root instead, so it is called as 'kelvo
// info'.
void AddListCommands(const Registration& reg) {
  reg.list.run = [](Context& ctx, const std::vector<std::string>&) { return ListEverything(ctx); };
  reg.list.example = "  kelvo list\n  kelvo list sources\n  kelvo list packages";

  auto repos = MakeCommand<NoOptions>(
      "repos", "Command to list repos", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>&) { return ListRepos(ctx); });
  repos->example = "  kelvo list repos\n    - List repos globally";
  reg.list.Add(std::move(repos));

  auto sources = MakeCommand<ListSourcesOptions>(
      "sources", "Command to list sources",
      [](Command& c, ListSourcesOptions& o) {
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
      },
      [](ListSourcesOptions& o, Context& ctx, const std::vector<std::string>&) {
        return ListSources(o, ctx);
      });
  sources->example =
      "  kelvo list sources\n    - List sources globally\n  kelvo list sources --repo=[repo name]\n"
      "    - List sources for a specified repo";
  reg.list.Add(std::move(sources));

  auto info = MakeCommand<InfoOptions>(
      "info", "Command to print information about sources and repos",
      [](Command& c, InfoOptions& o) {
        c.TextFlag(&o.sourceName, "source", 0, "", "The name of the source.").server_values =
            ServerValues::kSource;
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
      },
      [](InfoOptions& o, Context& ctx, const std::vector<std::string>&) { return Info(o, ctx); });
  info->example = "  kelvo info --source=[source name]\n  kelvo info --repo=[repo name]";
  reg.root.Add(std::move(info));
}

}  // namespace kelvo::cli

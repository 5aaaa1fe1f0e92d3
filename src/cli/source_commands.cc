// subscribe, unsubscribe, reorder, clear.
#include "cli/commands.h"
#include "cli/printers.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

using records::RepoType;

// Used by both subscribe and unsubscribe, which also share the function that binds the flags.
struct SubscribeOptions {
  std::string repoSource, repoName;
};

// Checks the flags before connecting, then looks up the names, appends the source and prints the
// repo's resulting list of sources.
Result<void> Subscribe(SubscribeOptions& o, Context& ctx) {
  if (o.repoSource.empty() || o.repoName.empty())
    return Fail("To subscribe use the --source and --repo flags.");
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // The server's own CRAN mirror source is resolved by the server.
  if (o.repoSource != "cran") {
    // Looked up only so that an unknown name fails before the repo is touched. The record itself
    // is not needed, because the append call below takes the source by name.
    if (auto s = client.SourceGetByName(o.repoSource); !s) return Err(s);
  }
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  if (repo->Type.value == RepoType::Bioconductor) {
    // The flags were used correctly and the kind of repo is the obstacle, so the usage text would
    // not help.
    ctx.SilenceUsage();
    return Fail("Bioconductor repos cannot subscribe to sources.");
  }
  auto updated = client.RepoAppendSource(repo->Id, o.repoSource);
  if (!updated) return Err(updated);
  auto sources = client.RepoSourceList(updated->Id);
  if (!sources) return Err(sources);
  // With no repo id, or a missing or empty list, nothing is printed and the command still
  // succeeds.
  if (updated->Id != 0 && *sources && !(*sources)->empty())
    PrintRepoSources(std::move(**sources), ctx.out, ctx.Form(), *updated);
  return {};
}

// Connects before looking at the flags, so with both problems present the connection error is the
// one reported. Subscribe does it the other way round.
Result<void> Unsubscribe(SubscribeOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.repoSource.empty() || o.repoName.empty())
    return Fail("To unsubscribe use the --source and --repo flags.");
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  if (repo->Type.value == RepoType::Bioconductor) {
    ctx.SilenceUsage();
    return Fail("Bioconductor repos cannot unsubscribe from sources.");
  }
  // Removal works on ids, so every source name is looked up here, "cran" included.
  auto source = client.SourceGetByName(o.repoSource);
  if (!source) return Err(source);
  if (auto r = client.RepoRemoveSource(repo->Id, source->Id); !r) return r;
  ctx.out << "Unsubscribed source '" << o.repoSource << "' from repo '" << o.repoName << "'.\n";
  return {};
}

struct ReorderOptions {
  std::string repoName;
  std::vector<std::string> repoSources;
};

// All names are turned into ids first and sent in one call, so an unknown name stops the command
// before any order has changed.
Result<void> Reorder(ReorderOptions& o, Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  if (o.repoName.empty() || o.repoSources.size() < 2)
    return Fail(
        "To reorder subscriptions, use the --repo and --sources flags and include at least two sources.");
  auto repo = client.RepoGetByName(o.repoName);
  if (!repo) return Err(repo);
  std::vector<uint64_t> ids;
  for (const auto& name : o.repoSources) {
    // Trimmed because a quoted list may hold spaces after its commas: "a, b" looks up "a" and "b".
    auto s = client.SourceGetByName(std::string(TrimSpace(name)));
    if (!s) return Err(s);
    // The ids keep the order of the command line, which is the new order requested. Repeated names
    // are not merged, so a name given twice also counts twice towards the minimum of two.
    ids.push_back(s->Id);
  }
  if (auto r = client.RepoReorderSources(repo->Id, ids); !r) return r;
  auto sources = client.RepoSourceList(repo->Id);
  if (!sources) return Err(sources);
  // Printed even when the list is empty, unlike after subscribe; only an absent list or a zero
  // repo id suppresses it.
  if (repo->Id != 0 && *sources) PrintRepoSources(std::move(**sources), ctx.out, ctx.Form(), *repo);
  return {};
}

// Shared by the error message in Clear and the flag's help text, so the two agree.
constexpr const char* kClearTypes = "'PyPI', or 'CRAN'";

struct ClearOptions {
  bool clearConfirm = false;
  std::string manifestType;
};

Result<void> Clear(ClearOptions& o, Context& ctx) {
  // Without the confirmation the command explains itself and returns success, before any
  // connection is made. A zero exit status therefore does not prove that something was purged.
  if (!o.clearConfirm) {
    ctx.out << "This command will purge all source type metadata. It will also remove all download metrics "
               "for these "
               "packages.\nTo complete this action, please use the --confirm flag.\n";
    return {};
  }
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto& client = **connected;
  // Letter case is ignored, so "PyPI" becomes "pypi" and matches below.
  std::string type = ToLower(o.manifestType);
  // Left unset here: each branch that goes on sets both, and the last one returns.
  const char* name;
  const char* done;
  if (type == "cran") {
    name = "cran", done = "CRAN source cleared.";
  } else if (type == "pypi") {
    name = "pypi", done = "PyPI source cleared.";
  } else {
    return Fail(Sprintf("source type not found, must be one of %s", kClearTypes));
  }
  // The source is found by its fixed name and cleared by the id in the record.
  auto source = client.SourceGetByName(name);
  if (!source) return Err(source);
  if (auto r = client.SourceClear(source->Id); !r) return r;
  ctx.out << done;
  return {};
}

}  // namespace

void AddSubscriptionCommands(const Registration& reg) {
  // Captures nothing and writes only to the options object it is handed, so the same function can
  // serve two commands.
  auto bind = [](Command& c, SubscribeOptions& o) {
    c.TextFlag(&o.repoSource, "source", 0, "", "The name of the source.").server_values =
        ServerValues::kSource;
    c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
  };
  auto sub = MakeCommand<SubscribeOptions>(
      "subscribe", "Command to subscribe repos to sources", bind,
      [](SubscribeOptions& o, Context& ctx, const std::vector<std::string>&) { return Subscribe(o, ctx); });
  sub->example = "  kelvo subscribe --source=[source name] --repo=[repo name]";
  reg.root.Add(std::move(sub));

  auto unsub = MakeCommand<SubscribeOptions>(
      "unsubscribe", "Command to unsubscribe repos from sources", bind,
      [](SubscribeOptions& o, Context& ctx, const std::vector<std::string>&) { return Unsubscribe(o, ctx); });
  unsub->example = "  kelvo unsubscribe --source=[source name] --repo=[repo name]";
  reg.root.Add(std::move(unsub));

  auto reorder = MakeCommand<ReorderOptions>(
      "reorder", "Command to reorder repo subscriptions to sources",
      [](Command& c, ReorderOptions& o) {
        c.TextFlag(&o.repoName, "repo", 0, "", "The name of the repo.").server_values = ServerValues::kRepo;
        {
          // The handler relies on the flag adding its names in the order given, whether they come
          // in one list or in repeated flags.
          Flag& f = c.StringListFlag(&o.repoSources, "sources", 0, {}, "The names of the sources.");
          f.utf8_only = true;
          f.server_values = ServerValues::kSourceList;
        }
      },
      [](ReorderOptions& o, Context& ctx, const std::vector<std::string>&) { return Reorder(o, ctx); });
  reorder->example =
      "  kelvo reorder --repo=[repo name] --sources=[source1,source2,source3]\n"
      "  kelvo reorder --repo=[repo name] --sources=[source1] --sources=[source2] --sources=[source3]";
  reg.root.Add(std::move(reorder));

  auto clear = MakeCommand<ClearOptions>(
      "clear", "Command to purge source metadata. Cannot be used if any repos are subscribed to the source.",
      [](Command& c, ClearOptions& o) {
        c.BoolFlag(&o.clearConfirm, "confirm", 0, false,
                   "Confirms that you understand the actions of this command");
        c.StringFlag(&o.manifestType, "type", 0, "cran",
                     Sprintf("The type of source. Must be one of %s.", kClearTypes))
            .values = {"cran", "pypi"};
      },
      [](ClearOptions& o, Context& ctx, const std::vector<std::string>&) { return Clear(o, ctx); });
  clear->example = "  kelvo clear --type=cran\n  kelvo clear --type=pypi";
  reg.root.Add(std::move(clear));
}

}  // namespace kelvo::cli

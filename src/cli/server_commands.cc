// offline, online, hup, evict; cluster nodes|online|offline; config debug logger activate|deactivate|show.
// None of these turns usage output off: every error is followed by the command's usage text.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/tree.h"
#include "util/strings.h"

namespace kelvo::cli {
namespace {

using records::ClusterNodeRecord;

// The local client.
Result<client::KelvoClient> ServerClient(Context& ctx) {
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  // Copies the client out of the context, so each caller works on its own value rather than on a
  // reference into the context.
  return **connected;
}

// offline, online, hup, evict.

struct OfflineOptions {
  // In seconds. The same 60 is given as the flag's default below, so change both together.
  int timeout = 60;
};

struct EvictOptions {
  std::string evictionType;
};

// This and the next three handlers share one shape: connect, make a single call, and print the
// confirmation only once that call has succeeded. An error is returned before anything is written
// to the output.
Result<void> Offline(OfflineOptions& o, Context& ctx) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  if (auto r = client->Offline(o.timeout); !r) return r;
  ctx.out << "Service is now offline.\n";
  return {};
}

Result<void> Online(Context& ctx) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  if (auto r = client->Online(); !r) return r;
  ctx.out << "Service is back online.\n";
  return {};
}

Result<void> Hup(Context& ctx) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  if (auto r = client->Hup(); !r) return r;
  ctx.out << "Initiated configuration reload.\n";
  return {};
}

// The type is not checked here. Whatever text the flag holds goes to the client, and the
// confirmation repeats it, so '--type=sweep' prints "of type 'sweep'".
Result<void> Evict(EvictOptions& o, Context& ctx) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  if (auto r = client->Evict(o.evictionType); !r) return r;
  ctx.out << Sprintf("Initiated persistent storage eviction of type '%s'.\n", o.evictionType.c_str());
  return {};
}

// cluster nodes, cluster online, cluster offline.

struct ClusterModeOptions {
  std::vector<std::string> nodes;
  int timeout = 30;
};

// Only a server on PostgreSQL can be part of a cluster; decided before connecting.
Result<void> RequirePostgres(Context& ctx) {
  auto cfg = ctx.Config();
  if (!cfg) return Err(cfg);
  const std::string& provider = (*cfg)->Database.GetProvider();
  // Two exact spellings count as PostgreSQL, and the comparison respects letter case. Another
  // provider name ends the command here, before a client is asked for.
  if (provider != "pgx" && provider != "postgres")
    return Fail("The 'cluster' commands are only available when using a PostgreSQL database.");
  return {};
}

void PrintClusterNodeHuman(std::ostream& out, const ClusterNodeRecord& node) {
  // Version and mode are shown only when both are known: host nodeA with version 1.2 and mode
  // online gives "nodeA (1.2) - online". If either is empty, the other is dropped as well and the
  // host name stands alone.
  if (!node.Version.empty() && !node.Mode.empty())
    out << "  " << node.Hostname << " (" << node.Version << ") - " << node.Mode << "\n";
  else
    out << "  -" << node.Hostname << "\n";
}

// By host name ignoring letter case; names equal that way keep the server's order.
void PrintClusterNodesHuman(std::vector<ClusterNodeRecord>& nodes, std::ostream& out) {
  // Sorts the caller's vector in place, which is why the parameter is a non-const reference. With
  // "nodeB" and "NodeA" the result is NodeA, nodeB, although in plain byte order the pair "nodeA"
  // and "NodeB" would come out the other way round.
  std::stable_sort(nodes.begin(), nodes.end(), [](const ClusterNodeRecord& a, const ClusterNodeRecord& b) {
    return ToLower(a.Hostname) < ToLower(b.Hostname);
  });
  out << "Cluster nodes:\n";
  for (const auto& n : nodes) PrintClusterNodeHuman(out, n);
}

// JSON keeps the server's order; null stays null.
void PrintClusterNodes(std::optional<std::vector<ClusterNodeRecord>> nodes, Context& ctx) {
  if (ctx.Form() == OutputForm::kJson) {
    PrintJsonList(ctx.out, nodes, [](const ClusterNodeRecord& n) { return records::ToJson(n); });
    return;
  }
  // An absent list is treated as an empty one here, so the human form prints just the heading in
  // both cases.
  std::vector<ClusterNodeRecord> list = nodes.value_or(std::vector<ClusterNodeRecord>{});
  PrintClusterNodesHuman(list, ctx.out);
}

// The configuration is checked before the client is requested, so on another database the user
// gets the database message and not a connection error.
Result<void> ClusterNodes(Context& ctx) {
  if (auto r = RequirePostgres(ctx); !r) return r;
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  auto nodes = client->ClusterNodes();
  if (!nodes) return Err(nodes);
  PrintClusterNodes(std::move(*nodes), ctx);
  return {};
}

Result<void> setClusterMode(client::KelvoClient& client, Context& ctx, bool online,
                            const ClusterModeOptions& o) {
  // The notices have no line end; the node list (or the time-out sentence) follows on the same line. The
  // notice is flushed so it shows while the server waits for the nodes.
  ctx.out << Sprintf(online ? "Notifying %d nodes to come online..." : "Notifying %d nodes to go offline...",
                     static_cast<int>(o.nodes.size()))
          << std::flush;
  // The timeout and the node names go to the same call for the whole list; nodes are not switched
  // one at a time from here.
  auto result = online ? client.ClusterOnline(o.timeout, o.nodes) : client.ClusterOffline(o.timeout, o.nodes);
  if (!result) return Err(result);
  // A time-out is not an error: the sentence is printed, the node list is still fetched, and the
  // command succeeds. Scripts have to read the listed modes to tell whether the switch took place.
  if (result->TimedOut) ctx.out << "Timed out waiting for node state to change.";
  // Asked for again after the switch, so the list reflects the state the server reports once the
  // call has returned.
  auto nodes = client.ClusterNodes();
  if (!nodes) return Err(nodes);
  PrintClusterNodes(std::move(*nodes), ctx);
  return {};
}

// Checks run from cheapest to dearest: database type, then the node list, then the connection.
// setClusterMode can therefore rely on at least one node name.
Result<void> ClusterMode(ClusterModeOptions& o, Context& ctx, bool online) {
  if (auto r = RequirePostgres(ctx); !r) return r;
  if (o.nodes.empty()) {
    const char* mode = online ? "online" : "offline";
    // The mode word fills all three places. For offline the hint names 'kelvo offline', the
    // single-node command registered at the root, since leaving out '--nodes' often means just
    // this server.
    return Fail(
        Sprintf("The '%s' command requires the '--nodes' argument.\nIf you wish to take only this node %s, "
                "you can use the 'kelvo %s' command.",
                mode, mode, mode));
  }
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  return setClusterMode(*client, ctx, online, o);
}

// config debug logger activate|deactivate|show.

struct ShowRegionsOptions {
  // Matters only for human output without region names; JSON and a list of named regions show
  // disabled ones regardless.
  bool showDisabled = false;
};

// Prints a map of region name to on or off. The JSON form ignores show_disabled and writes every
// entry, for example {"a": true, "b": false}, so a reader can tell a disabled region from one that
// is not there.
void PrintRegions(const std::map<std::string, bool>& regions, bool show_disabled, Context& ctx) {
  if (ctx.Form() == OutputForm::kJson) {
    json::Value v = json::Value::object();
    for (const auto& [name, on] : regions) v[name] = on;
    PrintJson(ctx.out, v);
    return;
  }
  // std::map keeps the names in ascending byte order.
  ctx.out << "Enabled log regions:\n";
  // The map is walked once for each heading. With a on, b off and c on, the first pass prints a
  // and c, and the second prints b if disabled regions are wanted. A heading is printed even when
  // nothing follows it.
  for (const auto& [name, on] : regions)
    if (on) ctx.out << "  - " << name << "\n";
  if (!show_disabled) return;
  ctx.out << "Disabled log regions:\n";
  for (const auto& [name, on] : regions)
    if (!on) ctx.out << "  - " << name << "\n";
}

// Serves both activate and deactivate; the action word is handed to the server call unchanged. The
// region state that comes back is used only to detect failure, so success prints nothing.
Result<void> SwitchRegions(Context& ctx, const std::string& action, const std::vector<std::string>& regions) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  auto state = client->DebugActivate(action, regions);
  if (!state) return Err(state);
  return {};
}

// Asks for the state of all regions with an empty name list and does the filtering here, so named
// and unnamed requests make the same server call.
Result<void> ShowRegions(ShowRegionsOptions& o, Context& ctx, const std::vector<std::string>& names) {
  auto client = ServerClient(ctx);
  if (!client) return Err(client);
  auto state = client->DebugActivate("show", {});
  if (!state) return Err(state);
  if (names.empty()) {
    PrintRegions(*state, o.showDisabled, ctx);
    return {};
  }
  // Exactly the names asked for; one the server did not report counts as disabled.
  std::map<std::string, bool> chosen;
  // The map key removes repeats. If the server reports only a as on, the names "b a b" give a =
  // true and b = false, printed in name order and not in the order typed.
  for (const auto& n : names) {
    auto it = state->find(n);
    chosen[n] = it != state->end() && it->second;
  }
  // Passes true so that a region asked for by name is listed even when it is off and
  // --show-disabled was not given.
  PrintRegions(chosen, true, ctx);
  return {};
}

}  // namespace

// Builds each command completely and then moves it into its parent. The local pointer is empty
// after Add, so examples, long texts and argument limits have to be set before that call.
void AddServerCommands(const Registration& reg) {
  auto offline = MakeCommand<OfflineOptions>(
      "offline", "Command to take the service offline",
      [](Command& c, OfflineOptions& o) {
        c.IntFlag(&o.timeout, "timeout", 0, 60,
                  "Seconds to wait for services to stop before forcing offline mode.");
      },
      [](OfflineOptions& o, Context& ctx, const std::vector<std::string>&) { return Offline(o, ctx); });
  offline->example = "  kelvo offline\n  kelvo offline --timeout=100";
  reg.root.Add(std::move(offline));

  auto online = MakeCommand<NoOptions>(
      "online", "Command to return the service to an online state", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>&) { return Online(ctx); });
  online->example = "  kelvo online";
  reg.root.Add(std::move(online));
  auto hup = MakeCommand<NoOptions>(
      "hup", "Command to refresh configuration settings that support SIGHUP", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>&) { return Hup(ctx); });
  hup->example = "  kelvo hup";
  reg.root.Add(std::move(hup));

  auto evict = MakeCommand<EvictOptions>(
      "evict", "Command to force persistent storage eviction",
      [](Command& c, EvictOptions& o) {
        c.StringFlag(&o.evictionType, "type", 0, "normal",
                     "The eviction type. Use 'normal', 'packages' or 'sweep'.");
      },
      [](EvictOptions& o, Context& ctx, const std::vector<std::string>&) { return Evict(o, ctx); });
  evict->example = "  kelvo evict\n  kelvo evict --type=sweep";
  reg.root.Add(std::move(evict));

  // SubGroup hands back a reference to the new group, and the node commands are added to that
  // group, not to the root.
  Command& cluster = SubGroup(reg.root, "cluster", "Commands for HA/cluster operations");
  auto nodes = MakeCommand<NoOptions>(
      "nodes", "Command to enumerate nodes in a cluster", nullptr,
      [](NoOptions&, Context& ctx, const std::vector<std::string>&) { return ClusterNodes(ctx); });
  nodes->example = "  kelvo cluster nodes";
  cluster.Add(std::move(nodes));
  // Registers the online and offline variants from one body. The lambdas capture the flag by value
  // because they run long after the loop variable is gone.
  for (bool online_mode : {true, false}) {
    const std::string mode = online_mode ? "online" : "offline";
    auto cmd = MakeCommand<ClusterModeOptions>(
        mode, online_mode ? "Command to bring cluster nodes online" : "Command to take cluster nodes offline",
        [online_mode](Command& c, ClusterModeOptions& o) {
          c.CsvListFlag(&o.nodes, "nodes", 0, {},
                        online_mode ? "A comma-separated list of cluster host names to bring online."
                                    : "A comma-separated list of cluster host names to take offline.");
          c.IntFlag(&o.timeout, "timeout", 0, 30, "The amount of time to wait for node nodes to change.");
        },
        [online_mode](ClusterModeOptions& o, Context& ctx, const std::vector<std::string>&) {
          return ClusterMode(o, ctx, online_mode);
        });
    cmd->example = "  kelvo cluster " + mode + " --timeout=30 --nodes=\"nodeA,nodeB\"";
    cluster.Add(std::move(cmd));
  }

  Command& config = SubGroup(reg.root, "config", "Commands to alter server configuration");
  // Each group is created inside the one before it, which gives the path "config debug logger" for
  // the commands added below.
  Command& debug = SubGroup(config, "debug", "Commands to alter server debug configuration");
  Command& logger = SubGroup(debug, "logger",
                             "Commands to show region status and temporarily [de]activate logging regions");
  // One row for each switching command. The action is both the command's name and the word sent to
  // the server, so renaming a command here also changes the request.
  struct Switch {
    const char *action, *short_text, *long_text;
  };
  const Switch switches[] = {
      {"activate", "Activate specified log regions and/or show region status",
       "Activate specified log regions. This applies only to the current server, and not the configuration "
       "file.\n\nSee the \"show\" subcommand to list available regions."},
      {"deactivate", "Deactivate specified log regions",
       "Deactivate specified log regions. This applies only to the current server, and not the configuration "
       "file.\n\nSee the \"show\" subcommand to list available regions."},
  };
  for (const auto& s : switches) {
    // An owning copy for the lambda to capture, so the callback does not depend on the local
    // table, which ends with this function.
    const std::string action = s.action;
    auto cmd =
        MakeCommand<NoOptions>(action + " region1 [region2 ...]", s.short_text, nullptr,
                               [action](NoOptions&, Context& ctx, const std::vector<std::string>& args) {
                                 return SwitchRegions(ctx, action, args);
                               });
    cmd->long_text = s.long_text;
    // At least one region is needed, since switching has no "all regions" form here. No upper
    // limit is set.
    cmd->min_args = 1;
    logger.Add(std::move(cmd));
  }
  // Unlike the two commands above, this one sets no minimum of arguments: no names means every
  // region.
  auto show = MakeCommand<ShowRegionsOptions>(
      "show [region1 region2 ...]", "Show log region status",
      [](Command& c, ShowRegionsOptions& o) {
        c.BoolFlag(&o.showDisabled, "show-disabled", 0, false, "Show disabled regions in human log output");
      },
      [](ShowRegionsOptions& o, Context& ctx, const std::vector<std::string>& args) {
        return ShowRegions(o, ctx, args);
      });
  show->long_text =
      "Show status of log regions. If regions are specified, limit output to only those regions.";
  logger.Add(std::move(show));
}

}  // namespace kelvo::cli

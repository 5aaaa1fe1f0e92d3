// list distributions
#include <algorithm>

#include "cli/commands.h"
#include "cli/output.h"
#include "util/json.h"
#include "util/strings.h"

namespace kelvo::cli {

Result<void> ListDistributions(Context& ctx, client::KelvoClient& client) {
  auto status = client.Status();
  if (!status) return std::unexpected(status.error());
  std::vector<const records::Distro*> kept;
  for (const auto& d : status->BinaryDistros)
    if (!d.Hidden && d.BinariesEnabled) kept.push_back(&d);
  if (ctx.Json()) {
    PrintJsonList(ctx.out, kept, [](const records::Distro* d) { return records::ToJson(*d); });
    return {};
  }
  if (kept.empty()) {
    ctx.out << "No binary distributions available.\n";
    return {};
  }
  std::vector<std::string> names;
  for (const auto* d : kept) names.push_back(d->Name);
  std::sort(names.begin(), names.end());
  ctx.out << "Binary distributions:\n  " << Join(names, "\n  ") << "\n";
  return {};
}

void AddDistributionCommands(Command& list) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "distributions";
  cmd->short_text = "Command to list binary distributions";
  cmd->example = "  kelvo list distributions\n    - List available distributions for binaries\n";
  cmd->run = [](Context& ctx, const std::vector<std::string>&) -> Result<void> {
    auto connected = ctx.Client();
  if (!connected) return std::unexpected(connected.error());
  auto& client = **connected;
    ctx.SilenceUsage();
    return ListDistributions(ctx, client);
  };
  list.Add(std::move(cmd));
}

}  // namespace kelvo::cli

// list distributions
#include <algorithm>

#include "cli/commands.h"
#include "cli/output.h"
#include "util/json.h"
#include "util/strings.h"

namespace kelvo::cli {

// Asks the server for its status and keeps the distributions that are not hidden and have binaries
// enabled. The kept entries are pointers into status, so status must outlive their last use. JSON
// output keeps the order the server sent, while text output is sorted by name.
Result<void> ListDistributions(Context& ctx, client::KelvoClient& client) {
  auto status = client.Status();
  if (!status) return Err(status);
  std::vector<const records::Distro*> kept;
  for (const auto& d : status->BinaryDistros)
    if (!d.Hidden && d.BinariesEnabled) kept.push_back(&d);
  // This branch returns before the check for an empty list, so JSON output never contains the
  // sentence meant for people.
  if (ctx.Form() == OutputForm::kJson) {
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

void AddDistributionCommands(const Registration& reg) {
  auto cmd =
      MakeCommand<NoOptions>("distributions", "Command to list binary distributions", nullptr,
                             [](NoOptions&, Context& ctx, const std::vector<std::string>&) -> Result<void> {
                               auto connected = ctx.Client();
                               if (!connected) return Err(connected);
                               // Reached only once a connection exists; a failure to connect has
                               // already returned above.
                               ctx.SilenceUsage();
                               return ListDistributions(ctx, **connected);
                             });
  cmd->example = "  kelvo list distributions\n    - List available distributions for binaries\n";
  reg.list.Add(std::move(cmd));
}

}  // namespace kelvo::cli

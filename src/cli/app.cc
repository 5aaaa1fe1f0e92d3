#include "cli/app.h"

#include <iostream>

#include "cli/encrypt.h"
#include "cli/parser.h"
#include "cli/tree.h"
#include "crypto/key_source.h"
#include "log/logger.h"
#include "platform/process.h"

namespace kelvo::cli {

int Run(Context& ctx, const std::vector<std::string>& args) {
  auto root = BuildTree(ctx.globals, ctx.env);
  return Execute(*root, args, ctx, [&](const Command&) -> Result<void> {
    // completion works without a configuration only when it is the command named first.
    if (!args.empty() && args[0] == "completion") return {};
    return ctx.InitConfig();
  });
}

int Main(int argc, char** argv) {
  // A key handed over in the environment is in this process's memory from the start.
  if (const char* key = platform::VariableInPlace(crypto::kKeyEnvVar); key && *key)
    platform::KeepOutOfCoreDumps();
  log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
  Environment env = Environment::FromProcess();
  Terminal term = Terminal::Detect(env);
  Context ctx(std::cout, std::cerr, std::cin, /*in_fd=*/0, term, std::move(env));
  ctx.reload_on_hangup = true;
  return Run(ctx, std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace kelvo::cli

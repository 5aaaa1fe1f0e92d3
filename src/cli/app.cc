#include "cli/app.h"

#include <unistd.h>

#include <iostream>

#include "cli/parser.h"
#include "cli/tree.h"
#include "client/http.h"
#include "log/logger.h"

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
  client::GlobalInit();
  log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
  Environment env = Environment::FromProcess();
  Terminal term = Terminal::Detect(env);
  Context ctx(std::cout, std::cerr, std::cin, STDIN_FILENO, term, std::move(env));
  return Run(ctx, std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace kelvo::cli

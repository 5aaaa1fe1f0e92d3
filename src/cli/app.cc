#include "cli/app.h"

#include <unistd.h>

#include <iostream>
#include <memory>

#include "cli/connection.h"
#include "cli/init_config.h"
#include "cli/parser.h"
#include "cli/tree.h"
#include "client/http.h"
#include "log/logger.h"

namespace kelvo::cli {

int Main(int argc, char** argv) {
  client::GlobalInit();
  log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());

  GlobalFlags globals;
  auto root = BuildTree(globals);
  std::vector<std::string> args(argv + 1, argv + argc);

  std::unique_ptr<client::AdminClient> admin;
  Context ctx{std::cout, std::cerr, std::cin, isatty(STDIN_FILENO) == 1, globals,
              [&](bool remote_allowed, bool insecure) -> client::AdminClient& {
                if (!admin) {
                  std::cout.flush();
                  admin = newAdminClient(globals, remote_allowed, insecure);
                }
                return *admin;
              }};
  return Execute(*root, args, ctx, [&](const Command&) {
    if (!args.empty() && args[0] == "completion") return;
    InitConfig(globals);
  });
}

}  // namespace kelvo::cli

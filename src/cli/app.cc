#include "cli/app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/completion.h"
#include "cli/encrypt.h"
#include "cli/output.h"
#include "cli/parser.h"
#include "cli/tree.h"
#include "crypto/key_source.h"
#include "log/logger.h"
#include "platform/process.h"

namespace kelvo::cli {

namespace {

class DiscardLines : public log::Output {
 public:
  void Write(std::string_view) override {}
};

}  // namespace

int Run(Context& ctx, const std::vector<std::string>& args) {
  auto root = BuildTree(ctx.globals, ctx.env);
  // The shells' entry point reads the words itself: none of them is an error, and nothing but candidates is
  // printed.
  if (!args.empty() && args[0] == kCompleteCommand)
    return Complete(ctx, *root, std::vector<std::string>(args.begin() + 1, args.end()), ctx.out);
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
  if (argc > 1 && std::string_view(argv[1]) == kCompleteCommand) {
    // Whatever logs while the shell waits for candidates would land in its prompt.
    log::RegisterDefaultLoggerFactory([]() -> Result<std::shared_ptr<log::Logger>> {
      return std::make_shared<log::LoggerImpl>(std::make_shared<DiscardLines>(), "ERROR", "TEXT");
    });
  } else {
    log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
  }
  Environment env = Environment::FromProcess();
  Terminal term = Terminal::Detect(env);
  // Results go out through a buffer that keeps why a write failed; std::cout stays what stdin is tied to.
  StdioBuf out_buf(stdout);
  std::streambuf* previous = std::cout.rdbuf(&out_buf);
  int status;
  {
    Context ctx(std::cout, std::cerr, std::cin, /*in_fd=*/0, term, std::move(env));
    ctx.reload_on_hangup = true;
    ctx.follow_terminal = true;
    ctx.out_failure = [&out_buf] { return out_buf.Failure(); };
    status = Run(ctx, std::vector<std::string>(argv + 1, argv + argc));
  }
  std::cout.rdbuf(previous);
  return status;
}

}  // namespace kelvo::cli

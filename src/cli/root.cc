// The root command (version report) and `completion`.
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/parser.h"
#include "util/build_info.h"
#include "util/strings.h"
#include "util/time_format.h"

namespace kelvo::cli {

// The server half of the version report; only a failure to reach the server at all is an error.
Result<std::string> ServerVersion(Context& ctx) {
  // A failed connection goes back to the caller as an error, whereas a server that is reached but
  // gives no status is described in the returned text.
  auto connected = ctx.Client();
  if (!connected) return Err(connected);
  auto status = (*connected)->Status();
  std::string inner;
  if (!status) {
    inner = "Could not retrieve version information from server, err: " + status.error().message;
  } else {
    inner = status->Version;
    std::string built = formatDate(status->BuildDate);
    // The build date part is left out when formatDate yields an empty string, so the line then
    // ends with the version alone.
    if (!built.empty()) inner += "; Built on " + built;
  }
  return "Vorlan Vozezez Uzeduzo Server Version: " + inner;
}

void AddRootCommands(const Registration& reg) {
  reg.root.run = [](Context& ctx, const std::vector<std::string>&) -> Result<void> {
    // Run without a subcommand, the root does nothing but the version report; without that flag it
    // ends in this error.
    if (!ctx.globals.show_version) return Fail("Please choose a command.");
    ctx.out << Sprintf("Vorlan Vozezez Uzeduzo Client Version: %s; Built on %s\n", kVersion,
                       formatDate(kBuildDate).c_str());
    // Flushed before connecting, so the client's line is already out if reaching the server takes
    // long or fails.
    ctx.out.flush();
    auto server = ServerVersion(ctx);
    if (!server) return Err(server);
    ctx.out << *server << "\n";
    return {};
  };

  auto completion = MakeCommand<NoOptions>(
      "completion [bash]", "Generate shell autocompletion script", nullptr,
      [root = &reg.root](NoOptions&, Context& ctx, const std::vector<std::string>&) -> Result<void> {
        // The script is built when the command runs, not at registration, so commands added to the
        // root after this one are covered too. The lambda keeps only a pointer, so the root must
        // outlive it.
        ctx.out << BashCompletion(*root);
        return {};
      });
  completion->long_text =
      "To load completions for the current bash shell, run:\n\n"
      "  source <(kelvo completion bash)\n\n"
      "To load completions for every new session, add that line to your ~/.bashrc:\n\n"
      "  echo 'source <(kelvo completion bash)' >> ~/.bashrc\n\n"
      "Completion needs your operating system's bash-completion package; install it if completions do not "
      "work.";
  completion->min_args = 1;
  completion->max_args = 1;
  completion->valid_args = {"bash"};
  reg.root.Add(std::move(completion));
}

}  // namespace kelvo::cli

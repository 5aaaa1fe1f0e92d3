// Names from the server through the real shells: bash's completion function (tests/install/bash_complete.sh),
// zsh under zpty (tests/install/zsh_complete.zsh) and fish's `complete -C`, each calling the built kelvo
// against the test server. The scripts are the ones the build installs.
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cli/completion.h"
#include "cli/tree.h"
#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using Candidates = std::set<std::string>;

// "LINE:<line>" headers, each followed by its candidates (fish adds a tab and a description) and, from zsh,
// "BUFFER:<line as completion left it>".
struct Shown {
  std::map<std::string, Candidates> candidates;
  std::map<std::string, std::string> buffer;
};

Shown Parse(const std::string& out) {
  Shown s;
  std::string current;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("LINE:")) {
      current = l.substr(5);
      s.candidates[current];
    } else if (l.starts_with("BUFFER:")) {
      s.buffer[current] = l.substr(7);
    } else if (!l.empty()) {
      s.candidates[current].insert(l.substr(0, l.find('\t')));
    }
  }
  return s;
}

class CompletionShells : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    Answer("GET", "/__api__/repos", 200, R"([{"id":1,"name":"alpha"},{"id":2,"name":"al two"}])");
    Answer("GET", "/__api__/sources", 200,
           R"({"Sources":[{"id":1,"name":"cran"},{"id":2,"name":"curated"},{"id":3,"name":"my source"}]})");
    dir_ = tmp() + "/shells";
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/cwd");
    std::filesystem::create_symlink(KELVO_BIN, dir_ + "/bin/kelvo");
    // File names a fallback to file completion would offer.
    for (const char* f : {"al-file", "my-file", "cu-file"}) WriteFile("shells/cwd/" + std::string(f), "");
    auto bash = RunBinary({"completion", "bash"});
    ASSERT_EQ(bash.status, 0);
    WriteFile("shells/kelvo.bash", bash.out);
    cli::GlobalFlags g;
    auto root = cli::BuildFullTree(g);
    WriteFile("shells/_kelvo", cli::ZshCompletion(*root));
    WriteFile("shells/kelvo.fish", cli::FishCompletion(*root));
  }

  // Each shell's view of each line, in the directory holding the decoy files.
  std::map<std::string, Shown> InShells(const std::vector<std::string>& lines, const std::string& timeout) {
    Env env = EnvWith({{"KELVO_COMPLETE_TIMEOUT", timeout}, {"PATH", dir_ + "/bin:/usr/bin:/bin"}});
    auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    std::string bash = "cd " + dir_ +
                       "/cwd && exec bash " KELVO_SOURCE_DIR "/tests/install/bash_complete.sh " + dir_ +
                       "/kelvo.bash";
    std::string zsh = "cd " + dir_ +
                      "/cwd && exec zsh -f " KELVO_SOURCE_DIR "/tests/install/zsh_complete.zsh " + dir_ +
                      " " + dir_ + "/bin";
    for (const auto& l : lines) bash += " " + quoted(l), zsh += " " + quoted(l);
    std::string fish = "set fish_complete_path " + dir_ + "; cd " + dir_ + "/cwd\n";
    for (const auto& l : lines) fish += "echo 'LINE:" + l + "'; complete -C '" + l + "'\n";
    std::map<std::string, RunResult> runs{
        {"bash", RunProcess("/bin/sh", {"-c", bash}, env)},
        {"zsh", RunProcess("/bin/sh", {"-c", zsh}, env, "", {}, std::chrono::seconds(60))},
        {"fish", RunProcess("/usr/bin/fish", {"--no-config", "-c", fish}, env)},
    };
    std::map<std::string, Shown> out;
    for (const auto& [shell, r] : runs) {
      EXPECT_EQ(r.status, 0) << shell << r.out << r.err;
      EXPECT_EQ(r.err, "") << shell;
      out[shell] = Parse(r.out);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(CompletionShells, OfferTheServersNamesQuotedForTheLine) {
  struct Case {
    std::string line;
    Candidates bash, zsh, fish;
    std::string zsh_buffer;  // "" when not checked
  };
  const std::vector<Case> cases = {
      {"kelvo subscribe --repo al", {"alpha", "al\\ two"}, {"alpha", "al two"}, {"alpha", "al two"}, ""},
      {"kelvo add --source my",
       {"my\\ source"},
       {"my source"},
       {"my source"},
       "kelvo add --source my\\ source "},
      {"kelvo create token --sources cran,cu",
       {"cran,curated"},
       {"cran,curated"},
       {"cran,curated"},
       "kelvo create token --sources cran,curated"},
      {"kelvo subscribe --repo=alp",
       {"--repo=alpha"},
       {"alpha"},
       {"--repo=alpha"},
       "kelvo subscribe --repo=alpha "},
      // The words of a command's arguments, and a flag's value that is none of the command's words.
      {"kelvo list cran ", {"snapshots"}, {"snapshots"}, {"snapshots"}, ""},
      {"kelvo delete re", {"repo"}, {"repo"}, {"repo"}, ""},
      {"kelvo add binary --source cr", {"cran"}, {"cran"}, {"cran"}, ""},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  auto shown = InShells(lines, "30s");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shown["bash"].candidates[c.line], c.bash);
    EXPECT_EQ(shown["zsh"].candidates[c.line], c.zsh);
    EXPECT_EQ(shown["fish"].candidates[c.line], c.fish);
    if (!c.zsh_buffer.empty()) {
      EXPECT_EQ(shown["zsh"].buffer[c.line], c.zsh_buffer);
    }
  }
}

// A server that accepts and never answers, and one that is not there: nothing is offered, inserted or
// printed, and no file name stands in for a name.
TEST_F(CompletionShells, OfferNothingWhenTheServerHangsOrIsGone) {
  const std::vector<std::string> lines = {"kelvo subscribe --repo al", "kelvo add --source ",
                                          "kelvo reorder --sources cu"};
  for (const std::string state : {"hangs", "stopped"}) {
    SCOPED_TRACE(state);
    Reset();
    if (state == "hangs") {
      server().AddRoute(Route{.method = "GET", .path = "/__api__/repos", .hang = true});
      server().AddRoute(Route{.method = "GET", .path = "/__api__/sources", .hang = true});
    } else {
      server().Stop();
    }
    auto shown = InShells(lines, "300ms");
    for (const auto& l : lines) {
      SCOPED_TRACE(l);
      for (const char* shell : {"bash", "zsh", "fish"})
        EXPECT_EQ(shown[shell].candidates[l], Candidates{}) << shell;
      EXPECT_EQ(shown["zsh"].buffer[l], l);
    }
  }
}

// After a flag that takes a file, bash leaves the word to its own file completion, never the commands.
TEST_F(CompletionShells, BashOffersNoCommandWordAsAFlagsValue) {
  auto shown = InShells({"kelvo -c ", "kelvo add --path "}, "30s");
  EXPECT_EQ(shown["bash"].candidates["kelvo -c "], Candidates{});
  EXPECT_EQ(shown["bash"].candidates["kelvo add --path "], Candidates{});
}

// At bash's own prompt (in tmux), what readline inserts: a name quoted for the line, and with the server
// gone, nothing, where bash's default completion would have put in the one file name that fits. Keys are
// taken in order, so the marker typed after Tab shows once completion has finished.
TEST_F(CompletionShells, BashAtItsPromptInsertsTheQuotedNameAndNoFileName) {
  const std::string tmux_socket = "kelvo-completion-" + std::to_string(getpid());
  WriteFile("shells/bashrc", "PS1='$ '\nsource " + dir_ + "/kelvo.bash\ncd " + dir_ + "/cwd\n");
  Env env =
      EnvWith({{"KELVO_COMPLETE_TIMEOUT", "30s"}, {"PATH", dir_ + "/bin:/usr/bin:/bin"}, {"TERM", "xterm"}});
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", tmux_socket});
    return RunProcess("/usr/bin/tmux", args, env);
  };
  ASSERT_EQ(
      tmux({"new-session", "-d", "-x", "150", "-y", "10", "bash --noprofile --rcfile " + dir_ + "/bashrc"})
          .status,
      0);
  // Keys typed before bash has set up its terminal may be dropped: the prompt first.
  for (int i = 0; i < 400 && tmux({"capture-pane", "-p", "-t", "0"}).out.find("$ ") == std::string::npos; ++i)
    usleep(50000);
  // The line the prompt shows once `marker` has arrived after the Tab.
  auto line_after = [&](const std::string& typed, const std::string& marker) {
    tmux({"send-keys", "-t", "0", "-l", typed});
    tmux({"send-keys", "-t", "0", "Tab"});
    tmux({"send-keys", "-t", "0", "-l", marker});
    std::string line;
    for (int i = 0; i < 400; ++i) {
      std::istringstream pane(tmux({"capture-pane", "-p", "-t", "0"}).out);
      for (std::string l; std::getline(pane, l);)
        if (l.starts_with("$ ") && l.find(marker) != std::string::npos) line = l;
      if (!line.empty()) break;
      usleep(50000);
    }
    tmux({"send-keys", "-t", "0", "C-u", "C-l"});
    return line;
  };
  EXPECT_EQ(line_after("kelvo add --source my", "#1"), "$ kelvo add --source my\\ source #1");
  server().Stop();
  EXPECT_EQ(line_after("kelvo subscribe --repo al", "#2"), "$ kelvo subscribe --repo al#2");
  tmux({"kill-server"});
}

}  // namespace
}  // namespace kelvo::testing

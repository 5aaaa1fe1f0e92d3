// The installed layout, the manual page, the Debian and RPM packages, the C library the binaries need, and
// what real bash, zsh and fish complete from the installed scripts. Expectations come from the command tree
// itself, so new commands are covered as they are added.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/completion.h"
#include "cli/docs.h"
#include "cli/tree.h"
#include "e2e/harness.h"
#include "util/strings.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using cli::Command;
using testing::RunProcess;
using testing::RunResult;

const std::vector<std::string> kFiles = {
    "usr/bin/kelvo",
    "usr/bin/kelvo-trial-server",
    "usr/share/man/man1/kelvo.1.gz",
    "usr/share/man/man1/kelvo-trial-server.1.gz",
    "usr/share/bash-completion/completions/kelvo",
    "usr/share/zsh/vendor-completions/_kelvo",
    "usr/share/fish/vendor_completions.d/kelvo.fish",
};

std::string MakeTempDir() {
  char tmpl[] = "/tmp/kelvo-install-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

void Walk(const Command& cmd, const std::function<void(const Command&)>& fn) {
  fn(cmd);
  for (const auto& c : cmd.Children()) Walk(*c, fn);
}

const Command& At(const Command& root, const std::string& path) {
  const Command* c = &root;
  for (const auto& word : Split(path, ' ')) {
    if (word == root.Name()) continue;
    c = c->Find(word);
    if (!c) throw std::runtime_error("no command " + path);
  }
  return *c;
}

// Every long flag a command accepts, as typed: its own, the persistent ones of its ancestors, --help.
std::set<std::string> LongFlags(const Command& cmd) {
  std::set<std::string> out{"--help"};
  for (const Command* p = &cmd; p; p = p->Parent())
    for (const auto& f : p->Flags())
      if (!f->hidden && (p == &cmd || f->persistent)) out.insert("--" + f->name);
  return out;
}

std::set<std::string> ChildNames(const Command& cmd) {
  std::set<std::string> out;
  for (const auto& c : cmd.Children()) out.insert(c->Name());
  return out;
}

// "LINE:<line>" headers followed by candidates; fish adds a tab and a description, zsh a "BUFFER:" line.
std::map<std::string, std::set<std::string>> ParseCandidates(const std::string& out) {
  std::map<std::string, std::set<std::string>> by_line;
  std::string current;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("LINE:")) {
      current = l.substr(5);
      by_line[current];
    } else if (!l.starts_with("BUFFER:") && !l.empty()) {
      by_line[current].insert(l.substr(0, l.find('\t')));
    }
  }
  return by_line;
}

// Text with every run of white space as one space, so wrapped lines compare with the texts they came from.
std::string Words(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// A rendered option heading ("--name string" or "--confirm" at the end of its line).
bool HasOption(const std::string& text, const std::string& name) {
  const std::string opt = "--" + name;
  return text.find(opt + " ") != std::string::npos || text.find(opt + "\n") != std::string::npos;
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = MakeTempDir();
    dest_ = tmp_ + "/dest";
    // DESTDIR and the prefix the package uses.
    install_ =
        RunProcess(CMAKE_COMMAND, {"--install", KELVO_BINARY_DIR, "--prefix", "/usr"}, {{"DESTDIR", dest_}});
    tree_ = new cli::DocTree(cli::BuildDocTree(cli::BuildFullTree));
  }
  static void TearDownTestSuite() {
    delete tree_;
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  void SetUp() override {
    ASSERT_FALSE(tmp_.empty());
    ASSERT_EQ(install_.status, 0) << install_.out << install_.err;
  }

  static std::string Installed(const std::string& rel) { return dest_ + "/" + rel; }
  static const Command& Root() { return *tree_->root; }

  static std::string tmp_, dest_;
  static RunResult install_;
  static cli::DocTree* tree_;
};

std::string InstallTest::tmp_, InstallTest::dest_;
RunResult InstallTest::install_;
cli::DocTree* InstallTest::tree_ = nullptr;

TEST_F(InstallTest, PutsTheFilesWhereDebianToolsLookAndNothingElseInBin) {
  for (const auto& f : kFiles) EXPECT_TRUE(fs::is_regular_file(Installed(f))) << f;
  std::vector<std::string> bin;
  for (const auto& e : fs::directory_iterator(Installed("usr/bin"))) bin.push_back(e.path().filename());
  std::sort(bin.begin(), bin.end());
  EXPECT_EQ(bin, (std::vector<std::string>{"kelvo", "kelvo-trial-server"}))
      << "the generator is a build tool, not installed";
  EXPECT_EQ(testing::ReadFile(Installed("usr/share/man/man1/kelvo.1.gz")).substr(0, 2), "\x1f\x8b");

  // The installed bash script is what `kelvo completion bash` prints with every optional command attached.
  testing::Env all;
  for (const auto& [key, variable] : tree_->gates) all[variable] = "1";
  RunResult printed = RunProcess(Installed("usr/bin/kelvo"), {"completion", "bash"}, all);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(testing::ReadFile(Installed("usr/share/bash-completion/completions/kelvo")), printed.out);
}

TEST_F(InstallTest, ShellsCompleteCommandsSubcommandsFlagsAndValues) {
  const Command& root = Root();
  struct Case {
    std::string line;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"kelvo li", {"list"}},
      {"kelvo list ", ChildNames(At(root, "kelvo list"))},
      {"kelvo create repo --", LongFlags(At(root, "kelvo create repo"))},
      {"kelvo --config x list so", {"sources"}},  // a flag's value is not a command word
      {"kelvo completion ", {"bash"}},
      {"kelvo -o ", {"json", "human"}},
      {"kelvo create source --type ", {"bioconductor", "curated-cran", "cran-snapshot", "local", "git"}},
      // The same flag name offers each command's own values; a persistent flag's values reach below it.
      {"kelvo sync --type P", {"PyPI"}},
      {"kelvo clear --type ", {"cran", "pypi"}},
      {"kelvo list sources --output-format ", {"json", "human"}},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);

  std::vector<std::string> bash_args{KELVO_SOURCE_DIR "/tests/install/bash_complete.sh",
                                     Installed("usr/share/bash-completion/completions/kelvo")};
  std::vector<std::string> zsh_args{"-f", KELVO_SOURCE_DIR "/tests/install/zsh_complete.zsh",
                                    Installed("usr/share/zsh/vendor-completions"), Installed("usr/bin")};
  bash_args.insert(bash_args.end(), lines.begin(), lines.end());
  zsh_args.insert(zsh_args.end(), lines.begin(), lines.end());
  // fish loads the file from its completion path when the command is on PATH.
  std::string fish_script = "set PATH " + Installed("usr/bin") + " $PATH; set fish_complete_path " +
                            Installed("usr/share/fish/vendor_completions.d") + "\n";
  for (const auto& l : lines) fish_script += "echo 'LINE:" + l + "'; complete -C '" + l + "'\n";

  struct Shell {
    std::string name;
    RunResult run;
  };
  const std::vector<Shell> shells = {
      {"bash", RunProcess("/bin/bash", bash_args, {})},
      {"zsh", RunProcess("/usr/bin/zsh", zsh_args, {}, "", {}, std::chrono::seconds(60))},
      {"fish", RunProcess("/usr/bin/fish", {"--no-config", "-c", fish_script}, {})},
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.name);
    ASSERT_EQ(shell.run.status, 0) << shell.run.out << shell.run.err;
    auto got = ParseCandidates(shell.run.out);
    for (const auto& c : cases) EXPECT_EQ(got[c.line], c.want) << "line \"" << c.line << "\"";
  }
}

// Bash splits "--type=va" at the "=" (COMP_WORDBREAKS) or, without "=" there, keeps it one word; either way
// the flag's values are offered.
TEST_F(InstallTest, BashCompletesFlagValuesAfterAnEqualsSign) {
  const std::string script = Installed("usr/share/bash-completion/completions/kelvo");
  struct Case {
    std::vector<std::string> words;  // as bash hands them over; the last is being completed
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"kelvo", "sync", "--type", "=", "Bi"}, {"Bioconductor"}},
      {{"kelvo", "sync", "--type", "="}, {"CRAN", "PyPI", "Bioconductor"}},
      {{"kelvo", "clear", "--type=p"}, {"--type=pypi"}},
      {{"kelvo", "list", "-o=j"}, {"-o=json"}},
      {{"kelvo", "sync", "--source", ""}, {}},  // names from the server: no kelvo on PATH here, none
  };
  for (const auto& c : cases) {
    std::string words;
    for (const auto& w : c.words) words += " '" + w + "'";
    std::string run = "source '" + script + "' || exit 2\nCOMP_WORDS=(" + words +
                      ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                      "__kelvo_complete kelvo \"${COMP_WORDS[COMP_CWORD]}\"\n"
                      "if ((${#COMPREPLY[@]})); then printf '%s\\n' \"${COMPREPLY[@]}\"; fi\n";
    RunResult r = RunProcess("/bin/bash", {"-c", run}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> got;
    for (const auto& l : Split(r.out, '\n'))
      if (!l.empty()) got.insert(l);
    EXPECT_EQ(got, c.want) << words;
  }
}

TEST_F(InstallTest, ManualPageRendersCleanlyAndDocumentsEveryCommandAndFlag) {
  const std::string page = Installed("usr/share/man/man1/kelvo.1.gz");
  RunResult man = RunProcess("/usr/bin/man", {"--warnings", "-l", page}, {{"MANWIDTH", "80"}});
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  const std::string& text = man.out;
  for (const char* section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "ENVIRONMENT", "FILES", "EXIT STATUS"})
    EXPECT_NE(text.find("\n" + std::string(section) + "\n"), std::string::npos) << section;

  // Each command has a heading of its own; its section runs to the next heading.
  std::vector<std::pair<size_t, const Command*>> headings;
  Walk(Root(), [&](const Command& cmd) {
    if (!cmd.Parent()) return;
    size_t at = text.find("\n   " + cmd.FullPath() + "\n");
    EXPECT_NE(at, std::string::npos) << "no entry for " << cmd.FullPath();
    if (at != std::string::npos) headings.emplace_back(at, &cmd);
  });
  std::sort(headings.begin(), headings.end());
  const size_t end = text.find("\nENVIRONMENT\n");
  for (size_t i = 0; i < headings.size(); ++i) {
    const Command& cmd = *headings[i].second;
    std::string section = text.substr(
        headings[i].first, (i + 1 < headings.size() ? headings[i + 1].first : end) - headings[i].first);
    EXPECT_NE(Words(section).find(Words(cmd.short_text)), std::string::npos) << cmd.FullPath();
    for (const auto& f : cmd.Flags()) {
      if (f->hidden) continue;
      EXPECT_TRUE(HasOption(section, f->name)) << cmd.FullPath() << " --" << f->name;
    }
  }
  std::string options =
      text.substr(text.find("\nOPTIONS\n"), text.find("\nCOMMANDS\n") - text.find("\nOPTIONS\n"));
  for (const auto& f : Root().Flags()) EXPECT_TRUE(HasOption(options, f->name)) << f->name;
}

// Texts with roff controls, quotes, brackets, colons, backslashes and non-ASCII letters come through each
// format as written.
TEST(GeneratedTextsTest, SurviveTheManualPageAndTheZshAndFishScripts) {
  static std::string mode, address;
  const std::string kShort = "Commands to [de]activate: it's a \"test\" with a \\ backslash";
  const std::string kHelp = "Mode [de]activated: it's 'fast' or \\slow\\ (caf\u00e9)";
  const std::string kLong = ".starts with a dot\n'starts with a quote\nnon-ASCII: caf\u00e9";
  auto build = [&](cli::GlobalFlags&) {
    auto root = std::make_unique<Command>();
    root->use = "kelvo";
    root->long_text = "Tool for tests.";
    auto tricky = std::make_unique<Command>();
    tricky->use = "tricky";
    tricky->short_text = kShort;
    tricky->long_text = kLong;
    tricky->run = [](cli::Context&, const std::vector<std::string>&) -> Result<void> { return {}; };
    tricky->StringFlag(&mode, "mode", 0, "", kHelp).values = {"fast", "slow"};
    // Persistent below the root, as the remote-capable commands' flags are.
    tricky->StringFlag(&address, "address", 'a', "", "The address.").persistent = true;
    auto deeper = std::make_unique<Command>();
    deeper->use = "deeper";
    deeper->short_text = "Deeper.";
    deeper->run = tricky->run;
    tricky->Add(std::move(deeper));
    root->Add(std::move(tricky));
    return root;
  };
  cli::DocTree tree = cli::BuildDocTree(build);
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir + "/bin");
  auto write = [&](const std::string& rel, const std::string& text) {
    std::ofstream(dir + "/" + rel) << text;
  };
  write("kelvo.1", cli::ManPage(tree, "1.0.0-1", "2026-01-01"));
  write("_kelvo", cli::ZshCompletion(*tree.root));
  write("kelvo.fish", cli::FishCompletion(*tree.root));
  write("bin/kelvo", "#!/bin/sh\n");
  fs::permissions(dir + "/bin/kelvo", fs::perms::owner_all);

  RunResult man = RunProcess("/usr/bin/man", {"--warnings", "-l", dir + "/kelvo.1"},
                             {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");
  for (const auto& text : {kShort, kHelp, kLong})
    EXPECT_NE(Words(man.out).find(Words(text)), std::string::npos) << text << "\nin\n" << man.out;

  RunResult zsh =
      RunProcess("/usr/bin/zsh",
                 {"-f", KELVO_SOURCE_DIR "/tests/install/zsh_complete.zsh", dir, dir + "/bin", "kelvo tr",
                  "kelvo tricky --m", "kelvo tricky --mode ", "kelvo tricky deeper --"},
                 {}, "", {}, std::chrono::seconds(60));
  ASSERT_EQ(zsh.status, 0) << zsh.err;
  auto got = ParseCandidates(zsh.out);
  EXPECT_EQ(got["kelvo tr"], std::set<std::string>{"tricky"}) << zsh.out;
  EXPECT_EQ(got["kelvo tricky --m"], std::set<std::string>{"--mode"}) << zsh.out;
  EXPECT_EQ(got["kelvo tricky --mode "], (std::set<std::string>{"fast", "slow"})) << zsh.out;
  EXPECT_EQ(got["kelvo tricky deeper --"], (std::set<std::string>{"--address", "--help"})) << zsh.out;

  // fish prints each candidate with its description.
  RunResult fish = RunProcess("/usr/bin/fish",
                              {"--no-config", "-c",
                               "set PATH " + dir + "/bin $PATH; set fish_complete_path " + dir +
                                   "; complete -C 'kelvo tr'; complete -C "
                                   "'kelvo tricky --m'; complete -C 'kelvo tricky deeper --'"},
                              {{"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(fish.status, 0) << fish.err;
  EXPECT_EQ(fish.out, "tricky\t" + kShort + "\n--mode\t" + kHelp +
                          "\n--address\tThe address.\n--help\thelp for deeper\n");

  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The newest symbol versions a binary may need: those of RHEL 9's C library (2.34) and GCC 11 runtime
// (libstdc++ 3.4.29, C++ ABI 1.3.13, libgcc_s 7.0.0), which Ubuntu 22.04 and Debian 12 have as well.
TEST(CLibraryFloorTest, BinariesNeedNoNewerSymbolVersionsThanRhel9Has) {
  const std::map<std::string, std::vector<int>> floor = {
      {"GLIBC", {2, 34}}, {"GLIBCXX", {3, 4, 29}}, {"CXXABI", {1, 3, 13}}, {"GCC", {7, 0, 0}}};
  // "0000000000000000      DF *UND*  0000000000000000 (GLIBC_2.34) __libc_start_main", parentheses or not.
  const std::regex line_re(R"(\(?(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9]+(\.[0-9]+)*)\)?\s+(\S+)\s*$)");
  for (const std::string binary : {KELVO_BIN, KELVO_TRIAL_SERVER_BIN}) {
    SCOPED_TRACE(binary);
    RunResult dump = RunProcess("/usr/bin/objdump", {"-T", binary}, {});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::set<std::string> libraries_seen, too_new;
    for (const auto& line : Split(dump.out, '\n')) {
      std::smatch m;
      if (!std::regex_search(line, m, line_re)) continue;
      libraries_seen.insert(m[1]);
      std::vector<int> version;
      for (const auto& part : Split(m[2].str(), '.')) version.push_back(std::stoi(part));
      if (version > floor.at(m[1])) too_new.insert(m[4].str() + " needs " + m[1].str() + "_" + m[2].str());
    }
    EXPECT_TRUE(libraries_seen.count("GLIBC") && libraries_seen.count("GLIBCXX")) << dump.out;
    EXPECT_EQ(too_new, std::set<std::string>{}) << "newer than RHEL 9, Ubuntu 22.04 and Debian 12 have";
  }
}

// Every regular file under `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testing::ReadFile(e.path());
  return out;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  for (const auto& l : Split(text, '\n'))
    if (!l.empty()) out.insert(l);
  return out;
}

// Both packages, built twice from this build a second apart: the second run shows what packaging itself
// stamps with the time.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = MakeTempDir();
    RunResult arch = RunProcess("/usr/bin/dpkg", {"--print-architecture"}, {});
    RunResult machine = RunProcess("/usr/bin/uname", {"-m"}, {});
    deb_name_ = "kelvo_" KELVO_VERSION_STRING "_" + std::string(TrimSpace(arch.out)) + ".deb";
    rpm_name_ = "kelvo-" KELVO_VERSION_STRING "." + std::string(TrimSpace(machine.out)) + ".rpm";
    auto cpack = [](const std::string& run) {
      return RunProcess(
          CPACK_COMMAND,
          {"-G", "DEB;RPM", "--config", KELVO_BINARY_DIR "/CPackConfig.cmake", "-B", tmp_ + run}, {}, "", {},
          std::chrono::seconds(300));
    };
    cpack_ = cpack("/first");
    if (cpack_.status != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    cpack_ = cpack("/second");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  void SetUp() override {
    ASSERT_FALSE(tmp_.empty());
    ASSERT_EQ(cpack_.status, 0) << cpack_.out << cpack_.err;
    ASSERT_TRUE(fs::is_regular_file(Deb())) << cpack_.out;
    ASSERT_TRUE(fs::is_regular_file(Rpm())) << cpack_.out;
  }
  static std::string Deb(const char* run = "/first") { return tmp_ + run + "/" + deb_name_; }
  static std::string Rpm(const char* run = "/first") { return tmp_ + run + "/" + rpm_name_; }

  static std::string tmp_, deb_name_, rpm_name_;
  static RunResult cpack_;
};

std::string PackageTest::tmp_, PackageTest::deb_name_, PackageTest::rpm_name_;
RunResult PackageTest::cpack_;

TEST_F(PackageTest, DebHasItsFilesComputedDependenciesAndNoLintianErrors) {
  RunResult contents = RunProcess("/usr/bin/dpkg-deb", {"-c", Deb()}, {});
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const auto& f : kFiles) EXPECT_NE(contents.out.find(" ./" + f + "\n"), std::string::npos) << f;

  // Dependencies come from the libraries the binaries link, with versions, and from those loaded on first
  // use.
  RunResult depends = RunProcess("/usr/bin/dpkg-deb", {"-f", Deb(), "Depends"}, {});
  for (const char* want : {"libc6 (>=", "libstdc++6 (>=", "zlib1g", "libssl3"})
    EXPECT_NE(depends.out.find(want), std::string::npos) << want << " in " << depends.out;
  RunResult recommends = RunProcess("/usr/bin/dpkg-deb", {"-f", Deb(), "Recommends"}, {});
  EXPECT_EQ(TrimSpace(recommends.out), "libsodium23, libcurl4");
  RunResult description = RunProcess("/usr/bin/dpkg-deb", {"-f", Deb(), "Description"}, {});
  EXPECT_NE(description.out.find("\n "), std::string::npos) << "no long description: " << description.out;

  RunResult lintian = RunProcess("/usr/bin/lintian", {Deb()}, {}, "", {}, std::chrono::seconds(300));
  std::string errors;
  for (const auto& l : Split(lintian.out, '\n'))
    if (l.starts_with("E: ")) errors += l + "\n";
  EXPECT_EQ(errors, "") << lintian.out << lintian.err;
  EXPECT_NE(lintian.status, -1) << "lintian did not finish";
}

TEST_F(PackageTest, RpmHoldsTheDebsFilesWhereItsFamilyLooksOwnedByRootAndNoSystemDirectory) {
  RunResult files = RunProcess(
      "/usr/bin/rpm",
      {"-qp", "--queryformat", "[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]", Rpm()},
      {});
  ASSERT_EQ(files.status, 0) << files.err;
  EXPECT_EQ(Lines(files.out), (std::set<std::string>{
                                  "-rwxr-xr-x root root /usr/bin/kelvo",
                                  "-rwxr-xr-x root root /usr/bin/kelvo-trial-server",
                                  "-rw-r--r-- root root /usr/share/man/man1/kelvo.1.gz",
                                  "-rw-r--r-- root root /usr/share/man/man1/kelvo-trial-server.1.gz",
                                  "-rw-r--r-- root root /usr/share/bash-completion/completions/kelvo",
                                  "-rw-r--r-- root root /usr/share/zsh/site-functions/_kelvo",
                                  "-rw-r--r-- root root /usr/share/fish/vendor_completions.d/kelvo.fish",
                                  "drwxr-xr-x root root /usr/share/doc/kelvo",
                                  "-rw-r--r-- root root /usr/share/doc/kelvo/copyright",
                              }));

  // Byte for byte the .deb's files, but zsh's directory and the Debian changelog, which the RPM carries as
  // its own changelog.
  const std::string deb_dir = tmp_ + "/deb-files", rpm_dir = tmp_ + "/rpm-files";
  fs::create_directories(rpm_dir);
  RunResult x = RunProcess("/usr/bin/dpkg-deb", {"-x", Deb(), deb_dir}, {});
  ASSERT_EQ(x.status, 0) << x.err;
  x = RunProcess("/bin/sh",
                 {"-c", "rpm2cpio \"$1\" | (cd \"$2\" && cpio -idm --quiet)", "sh", Rpm(), rpm_dir}, {});
  ASSERT_EQ(x.status, 0) << x.err;
  auto from_deb = FilesUnder(deb_dir);
  ASSERT_EQ(from_deb.count("usr/share/doc/kelvo/changelog.Debian.gz"), 1u);
  from_deb.erase("usr/share/doc/kelvo/changelog.Debian.gz");
  from_deb["usr/share/zsh/site-functions/_kelvo"] = from_deb["usr/share/zsh/vendor-completions/_kelvo"];
  from_deb.erase("usr/share/zsh/vendor-completions/_kelvo");
  auto from_rpm = FilesUnder(rpm_dir);
  EXPECT_EQ(from_rpm.size(), from_deb.size());
  for (const auto& [path, bytes] : from_deb) {
    auto it = from_rpm.find(path);
    if (it == from_rpm.end()) {
      ADD_FAILURE() << path << " is not in the RPM";
    } else {
      EXPECT_TRUE(it->second == bytes) << path << " differs";
    }
  }

  std::string version = KELVO_VERSION_STRING;  // version-release
  version[version.rfind('-')] = ' ';
  RunResult tags = RunProcess(
      "/usr/bin/rpm", {"-qp", "--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{LICENSE}", Rpm()}, {});
  EXPECT_EQ(tags.out, "kelvo " + version + " Proprietary");
  RunResult changelog = RunProcess("/usr/bin/rpm", {"-qp", "--changelog", Rpm()}, {});
  EXPECT_NE(changelog.out.find("- " KELVO_VERSION_STRING "\n- Built from the kelvo source tree."),
            std::string::npos)
      << changelog.out;
}

// Libraries by shared-object name, which every RPM family's packages provide: the linked ones as rpm computes
// them, the loaded ones from the package's own list, libsodium and libcurl only recommended.
TEST_F(PackageTest, RpmRequiresLibrariesByNameAndRecommendsTheOptionalOnes) {
  RunResult required = RunProcess("/usr/bin/rpm", {"-qp", "--requires", Rpm()}, {});
  ASSERT_EQ(required.status, 0) << required.err;
  const std::set<std::string> got = Lines(required.out);
  for (const char* want :
       {"libz.so.1()(64bit)", "libcrypto.so.3()(64bit)", "libc.so.6()(64bit)", "libstdc++.so.6()(64bit)",
        "libssl.so.3()(64bit)", "libc.so.6(GLIBC_2.34)(64bit)", "libstdc++.so.6(GLIBCXX_3.4.29)(64bit)"})
    EXPECT_EQ(got.count(want), 1u) << want << " in\n" << required.out;
  for (const auto& r : got) {
    EXPECT_TRUE(r.starts_with("rpmlib(") || r.starts_with("rtld(") || r.find(".so.") != std::string::npos)
        << "not a library: " << r;
    EXPECT_EQ(r.find("libsodium"), std::string::npos) << r;
    EXPECT_EQ(r.find("libcurl"), std::string::npos) << r;
  }
  RunResult recommends = RunProcess("/usr/bin/rpm", {"-qp", "--recommends", Rpm()}, {});
  EXPECT_EQ(Lines(recommends.out),
            (std::set<std::string>{"libsodium.so.23()(64bit)", "libcurl.so.4()(64bit)"}));
}

// What rpmlint still reports is in the committed filter file, each with its reason.
TEST_F(PackageTest, RpmlintReportsNothingBeyondItsFilter) {
  RunResult lint = RunProcess("/usr/bin/rpmlint",
                              {"-c", KELVO_SOURCE_DIR "/packaging/rpmlint.toml", "-r",
                               KELVO_SOURCE_DIR "/packaging/kelvo.rpmlintrc", Rpm()},
                              {}, "", {}, std::chrono::seconds(300));
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_NE(lint.out.find(" 0 errors, 0 warnings"), std::string::npos) << lint.out << lint.err;
}

TEST_F(PackageTest, PackagingAgainASecondLaterGivesTheSameBytes) {
  EXPECT_TRUE(testing::ReadFile(Deb()) == testing::ReadFile(Deb("/second"))) << deb_name_;
  EXPECT_TRUE(testing::ReadFile(Rpm()) == testing::ReadFile(Rpm("/second"))) << rpm_name_;
}

}  // namespace
}  // namespace kelvo

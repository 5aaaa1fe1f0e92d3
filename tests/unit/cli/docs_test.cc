// Which environment variable attaches which command or flag, found by building the tree, and how the manual
// page names them.
#include "cli/docs.h"

#include <gtest/gtest.h>

namespace kelvo::cli {
namespace {

struct Targets {
  bool pin = false;
  std::string packages, repo;
};

// A tree like the real one: `build` gated by BUILD, `sync --pin` by PIN.
std::unique_ptr<Command> GatedTree(GlobalFlags& g) {
  static Targets t;
  auto root = std::make_unique<Command>();
  root->use = "kelvo";
  root->long_text = "Tool.";
  root->StringFlag(&g.output_format, "output-format", 'o', "human", "Format.").persistent = true;
  auto sync = std::make_unique<Command>();
  sync->use = "sync";
  sync->short_text = "Sync.";
  sync->run = [](Context&, const std::vector<std::string>&) -> Result<void> { return {}; };
  sync->StringFlag(&t.repo, "repo", 0, "", "The repo.");
  sync->BoolFlag(&t.pin, "pin", 0, false, "Pin it").gate = "PIN";
  root->Add(std::move(sync));
  auto build = std::make_unique<Command>();
  build->use = "build";
  build->short_text = "Build.";
  build->gate = "BUILD";
  build->run = [](Context&, const std::vector<std::string>&) -> Result<void> { return {}; };
  build->StringFlag(&t.packages, "packages", 0, "", "Packages.");
  auto logs = std::make_unique<Command>();
  logs->use = "logs";
  logs->short_text = "Logs.";
  build->Add(std::move(logs));
  root->Add(std::move(build));
  return root;
}

// The text of one command's entry, up to the next entry or section.
std::string Entry(const std::string& page, const std::string& heading) {
  size_t at = page.find(".SS " + heading + "\n");
  if (at == std::string::npos) return "";
  size_t end = page.find("\n.S", at + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(DocTreeTest, AttachesEveryGateAndRecordsWhatEachOneAdds) {
  DocTree tree = BuildDocTree(GatedTree);
  EXPECT_EQ(tree.gates, (Gates{{"kelvo build", "BUILD"},
                               {"kelvo build --packages", "BUILD"},
                               {"kelvo build logs", "BUILD"},
                               {"kelvo sync --pin", "PIN"}}));
  ASSERT_NE(tree.root->Find("build"), nullptr);
  EXPECT_NE(tree.root->Find("sync")->FindFlag("pin"), nullptr);
  // The root's flags are bound to the tree's own globals.
  EXPECT_EQ(tree.globals->output_format, "human");
}

TEST(DocTreeTest, ManualPageSaysWhichVariableEachGatedCommandAndFlagNeeds) {
  DocTree tree = BuildDocTree(GatedTree);
  const std::string page = ManPage(tree, "1.2.3-4", "2026-01-02");
  EXPECT_NE(page.find(".TH KELVO 1 \"2026-01-02\" \"kelvo 1.2.3\\-4\""), std::string::npos) << page;

  const std::string build = Entry(page, "kelvo build");
  EXPECT_NE(build.find("Attached only when \\fBBUILD\\fR is set"), std::string::npos) << build;
  EXPECT_EQ(build.find("Present only when"), std::string::npos) << "its flags need no note of their own";

  const std::string sync = Entry(page, "kelvo sync");
  EXPECT_EQ(sync.find("Attached only when"), std::string::npos) << sync;
  EXPECT_NE(sync.find("Pin it. Present only when PIN is set to a non\\-empty value."), std::string::npos)
      << sync;
  EXPECT_EQ(sync.find("The repo. Present"), std::string::npos) << sync;

  const std::string env = page.substr(page.find(".SH ENVIRONMENT"));
  EXPECT_NE(env.find("\\fBBUILD\\fR\nWhen set to a non\\-empty value, attaches kelvo build.\n"),
            std::string::npos)
      << env;
  EXPECT_NE(env.find("\\fBPIN\\fR\nWhen set to a non\\-empty value, attaches kelvo sync \\-\\-pin.\n"),
            std::string::npos)
      << env;
}

// The tree the tool runs keeps a gated command or flag only while its variable is non-empty; what hangs
// below a gated command goes with it.
TEST(DocTreeTest, ClosedGatesAreDetachedFromTheRunningTree) {
  struct Case {
    std::map<std::string, std::string> env;
    bool build, pin;
  };
  const Case cases[] = {
      {{}, false, false},
      {{{"BUILD", ""}, {"PIN", ""}}, false, false},
      {{{"BUILD", "1"}}, true, false},
      {{{"PIN", "yes"}}, false, true},
      {{{"BUILD", "1"}, {"PIN", "1"}}, true, true},
  };
  for (const auto& c : cases) {
    GlobalFlags g;
    auto root = GatedTree(g);
    root->DetachClosedGates(Environment(c.env));
    const Command* build = root->Find("build");
    EXPECT_EQ(build != nullptr, c.build) << c.env.size();
    if (build) {
      EXPECT_NE(build->Find("logs"), nullptr);
    }
    EXPECT_EQ(root->Find("sync")->FindFlag("pin") != nullptr, c.pin) << c.env.size();
    EXPECT_NE(root->Find("sync")->FindFlag("repo"), nullptr);
  }
}

}  // namespace
}  // namespace kelvo::cli

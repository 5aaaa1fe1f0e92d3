// The parser over a small tree, with string streams in place of the process's.
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvo::cli {
namespace {

// Where the flags of `repo` put their values. The command's own run fills args and sets ran, which
// shows whether control got as far as the command.
struct Opts {
  std::string name;
  int64_t count = 0;
  bool quiet = false;
  std::vector<std::string> nodes;
  std::vector<std::string> args;
  bool ran = false;
};

// Builds the tree kelvo > create > repo, with flags that write into g and o, and runs command
// lines through Execute. Exec clears the streams and inits but not g or o, so a test that calls it
// twice should give each value it checks again.
class ParserTest : public ::testing::Test {
 protected:
  ParserTest() {
    root.use = "kelvo";
    root.StringFlag(&g.output_format, "output-format", 'o', "human", "format").persistent = true;
    root.BoolFlag(&g.verbose, "verbose", 'v', false, "verbose").persistent = true;
    // An empty command line ends here, after the init callback has run, and fails. `create` has no
    // run at all, so naming it alone prints its help and succeeds.
    root.run = [](Context&, const std::vector<std::string>&) -> Result<void> {
      return Fail("Please choose a command.");
    };
    auto group = std::make_unique<Command>();
    group->use = "create";
    group->short_text = "Commands to create entities";
    // Add takes over the pointer, so group is empty from here on; the returned reference is the
    // way to hang `repo` below it.
    Command& create = root.Add(std::move(group));
    auto repo = std::make_unique<Command>();
    repo->use = "repo";
    repo->StringFlag(&o.name, "name", 0, "", "name").required = true;
    repo->Int64Flag(&o.count, "count", 0, 100, "count");
    repo->BoolFlag(&o.quiet, "quiet", 'q', false, "quiet");
    repo->StringListFlag(&o.nodes, "nodes", 0, {"a"}, "nodes");
    repo->run = [this](Context& ctx, const std::vector<std::string>& args) -> Result<void> {
      o.ran = true;
      o.args = args;
      // Called before the failure below, so that error is printed without usage. Parse errors
      // arise before run is entered and still show it.
      ctx.SilenceUsage();
      if (o.name == "fail") return Fail("server said no");
      return {};
    };
    create.Add(std::move(repo));
  }

  // Returns the exit code of one command line. Messages can then be read from err and usage or
  // help from out, free of what an earlier call printed.
  int Exec(std::vector<std::string> args) {
    out.str("");
    err.str("");
    inits = 0;
    Context ctx(out, err, in, -1, Terminal{}, Environment{});
    // Stands in for installing the configuration; the count tells whether a command line got that
    // far.
    return Execute(root, args, ctx, [this](const Command&) -> Result<void> {
      ++inits;
      return {};
    });
  }

  GlobalFlags g;
  Opts o;
  // Its flags point into g and o, which are declared first and so are destroyed after it.
  Command root;
  std::ostringstream out, err;
  std::istringstream in;
  int inits = 0;
};

TEST_F(ParserTest, FlagsInEveryForm) {
  // The root's persistent flags work before the command (-o) and after it (-v, here joined with
  // -q). The two uses of --nodes add up to x, y, z in place of the default a, and after "--" even
  // "--not-a-flag" is a plain argument.
  ASSERT_EQ(Exec({"-o", "json", "create", "repo", "--name=a b", "--count", "7", "-vq", "--nodes=x,y",
                  "--nodes", "z", "extra", "--", "--not-a-flag"}),
            0)
      << err.str();
  EXPECT_TRUE(o.ran);
  EXPECT_EQ(g.output_format, "json");
  EXPECT_TRUE(g.verbose);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.name, "a b");
  EXPECT_EQ(o.count, 7);
  EXPECT_EQ(o.nodes, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(o.args, (std::vector<std::string>{"extra", "--not-a-flag"}));
  EXPECT_EQ(inits, 1);

  ASSERT_EQ(Exec({"create", "repo", "--name", "n", "-ojson", "--quiet=false"}), 0);
  EXPECT_EQ(g.output_format, "json");
  EXPECT_FALSE(o.quiet);
}

TEST_F(ParserTest, ErrorsAreReportedWithUsage) {
  // A bad flag or an unknown command is found while parsing, so inits stays 0; only the empty line
  // reaches the callback. The --quiet=maybe line also lacks the required --name, yet the bad value
  // is what gets reported.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int inits;
  } cases[] = {
      {{"create", "repo", "--name", "n", "--count", "ten"},
       "Error: invalid argument \"ten\" for \"--count\" flag: not a valid integer\n",
       0},
      {{"create", "repo", "--name", "n", "--count", "99999999999999999999"},
       "Error: invalid argument \"99999999999999999999\" for \"--count\" flag: value out of range\n",
       0},
      {{"create", "repo", "--quiet=maybe"},
       "Error: invalid argument \"maybe\" for \"--quiet\" flag: not a boolean\n",
       0},
      {{"create", "repo", "--name"}, "Error: flag needs an argument: --name\n", 0},
      {{"create", "bogus"}, "Error: unknown command \"bogus\" for \"kelvo create\"\n", 0},
      {{"bogus"}, "Error: unknown command \"bogus\" for \"kelvo\"\n", 0},
      {{}, "Error: Please choose a command.\n", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exec(c.args), 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_NE(out.str().find("Usage:"), std::string::npos) << out.str();
    EXPECT_EQ(inits, c.inits) << c.err;
  }
  // Once the command silenced usage, only the error line is printed.
  EXPECT_EQ(Exec({"create", "repo", "--name", "fail"}), 1);
  EXPECT_EQ(err.str(), "Error: server said no\n");
  EXPECT_EQ(out.str(), "");
}

// Required flags are checked after the configuration is installed, before the command runs.
TEST_F(ParserTest, RequiredFlags) {
  EXPECT_EQ(Exec({"create", "repo"}), 1);
  EXPECT_EQ(err.str(), "Error: required flag(s) \"name\" not set\n");
  EXPECT_EQ(inits, 1);
  EXPECT_FALSE(o.ran);
}

TEST_F(ParserTest, HelpAndGroupsNeedNoConfiguration) {
  // Asking for help on `repo` succeeds without its required --name.
  for (const auto& args : std::vector<std::vector<std::string>>{{"create"},
                                                                {"create", "--help"},
                                                                {"create", "repo", "-h"},
                                                                {"help", "create", "repo"},
                                                                {"--help"}}) {
    EXPECT_EQ(Exec(args), 0);
    EXPECT_EQ(inits, 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("Usage:"), std::string::npos);
  }
  Exec({"create", "repo", "--help"});
  EXPECT_NE(out.str().find("  kelvo create repo [flags]\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Global Flags:\n"), std::string::npos);
  EXPECT_NE(out.str().find("--count int"), std::string::npos);
  EXPECT_NE(out.str().find("(default 100)"), std::string::npos);
}

// Plain lists split at every comma; CSV lists read each value as one record, so quotes may hold commas.
TEST(ListFlags, PlainAndCsvSplitting) {
  // In the first case the plain list cuts "x,y",z into three pieces and leaves the quotes in them,
  // while CSV gives x,y and z. Both keep blanks and the empty item between two commas. A lone
  // empty value still drops the default and leaves an empty list.
  struct Case {
    std::vector<std::string> values;
    std::vector<std::string> plain, csv;
  } cases[] = {
      {{R"("x,y",z)"}, {R"("x)", R"(y")", "z"}, {"x,y", "z"}},
      {{R"("say ""hi""",b)"}, {R"("say ""hi""")", "b"}, {R"(say "hi")", "b"}},
      {{" a ,,b"}, {" a ", "", "b"}, {" a ", "", "b"}},
      // Repeated uses add up and replace the default; an empty value adds nothing.
      {{"a", "", "b,c"}, {"a", "b", "c"}, {"a", "b", "c"}},
      {{""}, {}, {}},
      // A value is one record: a quoted line end is kept, what follows an unquoted one is not read.
      {{"\"a\nb\",c\r\nd"}, {"\"a\nb\"", "c\r\nd"}, {"a\nb", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    Command cmd;
    std::vector<std::string> plain, csv;
    Flag& p = cmd.StringListFlag(&plain, "plain", 0, {"default"}, "");
    Flag& q = cmd.CsvListFlag(&csv, "nodes", 0, {"default"}, "");
    // Each set stands for one use of the flag on a command line, in order.
    for (const auto& v : c.values) {
      ASSERT_TRUE(p.set(v));
      ASSERT_TRUE(q.set(v));
    }
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(csv, c.csv);
  }
}

TEST(ListFlags, CsvValueThatIsNotCsvIsRefused) {
  // The column counts from 1 and points at the offending quote: the fourth character of a,b"c and
  // the third of "a"b. For "a,b, which has four characters, it is 5, just past the end, where the
  // closing quote is missing.
  struct Case {
    std::string value, err;
  } cases[] = {
      {R"(a,b"c)",
       R"(invalid argument "a,b\"c" for "--nodes" flag: parse error on line 1, column 4: bare " in )"
       R"(non-quoted-field)"},
      {R"("a"b)", R"(invalid argument "\"a\"b" for "--nodes" flag: parse error on line 1, column 3: )"
                  R"(extraneous or missing " in quoted-field)"},
      {R"("a,b)", R"(invalid argument "\"a,b" for "--nodes" flag: parse error on line 1, column 5: )"
                  R"(extraneous or missing " in quoted-field)"},
  };
  for (const auto& c : cases) {
    Command cmd;
    std::vector<std::string> nodes;
    auto r = cmd.CsvListFlag(&nodes, "nodes", 0, {}, "").set(c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().message, c.err);
    // The default is empty, so an item here could only come from the refused value. In a,b"c the
    // first field is well formed, but it is not stored either.
    EXPECT_TRUE(nodes.empty());
  }
}

}  // namespace
}  // namespace kelvo::cli

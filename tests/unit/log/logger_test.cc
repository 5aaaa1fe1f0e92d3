/*
 * Checks logging from the single record up to the process-wide default logger. FormatRecord is
 * tested with a fixed time; loggers then write through it into a Capture, which keeps each line in
 * memory. The output builder turns configured destinations into outputs, asks a fake file system
 * about the disk and reports its decisions through a second logger, whose lines the tests read as
 * notes. Two things outlive a test in this process, the debug regions and the default logger, so
 * tests that touch them must leave or expect a known state.
 */
#include "log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "expect_result.h"
#include "log/types.h"

namespace kelvo::log {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr int64_t kT = 1680674828123;  // 2023-04-05T06:07:08.123Z

struct Capture : Output {
  std::vector<std::string> lines;
  void Write(std::string_view line) override { lines.emplace_back(line); }
};

// Records what the output builder asks of the disk; paths listed in `missing` do not exist and opens of
// paths in `unopenable` fail.
struct FakeFs : FileSystem {
  std::set<std::string> missing, unopenable;
  // Holds successful opens only, in order. The output returned for a file is not kept, so tests
  // with this fake check which paths were opened, not what was written to them.
  std::vector<std::string> opened;
  std::shared_ptr<Capture> out = std::make_shared<Capture>(), err = std::make_shared<Capture>();
  bool Exists(const std::string& p) override { return !missing.count(p); }
  Result<std::shared_ptr<Output>> OpenAppend(const std::string& p) override {
    if (unopenable.count(p)) return Fail("open " + p + ": permission denied");
    opened.push_back(p);
    return std::make_shared<Capture>();
  }
  std::shared_ptr<Output> Stdout() override { return out; }
  std::shared_ptr<Output> Stderr() override { return err; }
};

// Fields follow the message sorted by name, whatever order they were given in: app comes before
// zone. The level Warn is written as warning.
TEST(FormatRecord, TextLayout) {
  EXPECT_EQ(FormatRecord(false, kT, Level::Warn, "disk full", {{"zone", "b"}, {"app", "x y"}}),
            "time=\"2023-04-05T06:07:08.123Z\" level=warning msg=\"disk full\" app=\"x y\" zone=b\n");
  // No msg pair for an empty message.
  EXPECT_EQ(FormatRecord(false, kT, Level::Info, "", {}), "time=\"2023-04-05T06:07:08.123Z\" level=info\n");
  EXPECT_EQ(FormatRecord(false, 999, Level::Error, "e", {}),
            "time=\"1970-01-01T00:00:00.999Z\" level=error msg=e\n");
}

// Letters, digits and a few signs such as / and @ stay bare, and so does an empty value. Other
// content puts the value in quotes: é is quoted but kept as it is, while a byte that is not valid
// UTF-8 becomes an escape.
TEST(FormatRecord, TextQuoting) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"plain-1.2_a/b@c^d+e", "plain-1.2_a/b@c^d+e"},
      {"", ""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRecord(false, kT, Level::Info, "", {{"f", c.value}}),
              "time=\"2023-04-05T06:07:08.123Z\" level=info f=" + c.written + "\n")
        << c.value;
  }
}

TEST(FormatRecord, LevelNames) {
  std::vector<std::string> names;
  for (Level l :
       {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal, Level::Panic}) {
    names.push_back(FormatRecord(true, kT, l, "", {}));
  }
  // Must stay in the order of the levels in the loop above, since the two lists are matched by
  // index.
  const char* want[] = {"trace", "debug", "info", "warning", "error", "fatal", "panic"};
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_THAT(names[i], HasSubstr(std::string("\"level\":\"") + want[i]));
}

// All members are sorted by name, so id comes before level and zz after time. The signs < and &
// are written as Unicode escapes. Unlike the text layout, an empty message still gets its msg
// member.
TEST(FormatRecord, JsonLayout) {
  EXPECT_EQ(FormatRecord(true, kT, Level::Info, "a<b & \"c\"", {{"zz", "1"}, {"id", "7"}}),
            "{\"id\":\"7\",\"level\":\"info\",\"msg\":\"a\\u003cb \\u0026 \\\"c\\\"\","
            "\"time\":\"2023-04-05T06:07:08.123Z\",\"zz\":\"1\"}\n");
  EXPECT_EQ(FormatRecord(true, kT, Level::Warn, "", {}),
            "{\"level\":\"warning\",\"msg\":\"\",\"time\":\"2023-04-05T06:07:08.123Z\"}\n");
}

// A field whose name clashes with a built-in member gets the prefix fields. and is sorted under
// the new name, so fields.time stands before level in JSON.
TEST(FormatRecord, FieldsNamedLikeMembersKeepTheirValue) {
  EXPECT_EQ(FormatRecord(false, kT, Level::Info, "m", {{"msg", "x"}, {"level", "y"}}),
            "time=\"2023-04-05T06:07:08.123Z\" level=info msg=m fields.level=y fields.msg=x\n");
  EXPECT_THAT(FormatRecord(true, kT, Level::Info, "m", {{"time", "t"}}),
              HasSubstr("\"fields.time\":\"t\",\"level\":\"info\",\"msg\":\"m\",\"time\":\"2023"));
}

class LoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Capture> out = std::make_shared<Capture>();
  // Every logger made here writes to the same `out`, so a test that makes several sees their lines
  // together.
  std::shared_ptr<LoggerImpl> Make(const char* level, const char* format = "TEXT") {
    return std::make_shared<LoggerImpl>(out, level, format);
  }
};

TEST_F(LoggerTest, LevelFiltersRecords) {
  auto l = Make("WARN");
  l->Infof("hidden %d", 1);
  l->Debugf("hidden");
  l->Warnf("shown %s", "w");
  l->Errorf("shown e");
  ASSERT_EQ(out->lines.size(), 2u);
  // The time comes from the real clock, so only its shape can be checked.
  EXPECT_THAT(out->lines[0],
              MatchesRegex("time=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\" "
                           "level=warning msg=\"shown w\"\n"));
  EXPECT_THAT(out->lines[1], HasSubstr("level=error msg=\"shown e\""));
}

TEST_F(LoggerTest, LevelAndFormatTexts) {
  // Level names count only in exact capitals. Other texts, the empty one and lower-case debug
  // included, act as INFO.
  struct Case {
    const char* level;
    bool debug_shown, info_shown;
  } cases[] = {{"TRACE", true, true},   {"DEBUG", true, true},    {"INFO", false, true},
               {"ERROR", false, false}, {"verbose", false, true}, {"debug", false, true},
               {"", false, true}};
  for (const auto& c : cases) {
    out->lines.clear();
    // Starts at ERROR, so an info line that appears proves that SetLevel took effect even for an
    // unknown text.
    auto l = Make("ERROR");
    l->SetLevel(c.level);
    l->Debugf("d");
    l->Infof("i");
    size_t want = (c.debug_shown ? 1 : 0) + (c.info_shown ? 1 : 0);
    EXPECT_EQ(out->lines.size(), want) << c.level;
  }

  out->lines.clear();
  auto l = Make("INFO", "json");  // only exactly "JSON" selects JSON
  l->Infof("a");
  l->SetFormatter("JSON");
  l->Infof("b");
  // An unknown format goes back to text instead of keeping the JSON chosen before.
  l->SetFormatter("Json");
  l->Infof("c");
  ASSERT_EQ(out->lines.size(), 3u);
  EXPECT_THAT(out->lines[0], HasSubstr("msg=a"));
  EXPECT_THAT(out->lines[1], HasSubstr("\"msg\":\"b\""));
  EXPECT_THAT(out->lines[2], HasSubstr("msg=c"));
}

TEST_F(LoggerTest, FieldLoggersShareTheBase) {
  auto l = Make("INFO");
  auto a = l->WithField("req", "1");
  // The new logger takes over the fields of `a` and replaces req with its own value. `a` itself is
  // unchanged and still writes req=1.
  auto b = a->WithFields({{"req", "2"}, {"user", "ann"}});
  a->Infof("one");
  b->Infof("two");
  l->Infof("three");
  b->SetLevel("ERROR");  // changes the shared level
  l->Warnf("dropped");
  ASSERT_EQ(out->lines.size(), 3u);
  EXPECT_THAT(out->lines[0], HasSubstr("msg=one req=1\n"));
  EXPECT_THAT(out->lines[1], HasSubstr("msg=two req=2 user=ann\n"));
  EXPECT_THAT(out->lines[2], HasSubstr("msg=three\n"));
}

TEST_F(LoggerTest, OnConfigReload) {
  auto l = Make("INFO");
  // Reloading the level already in force writes nothing; a real change leaves one info line.
  l->OnConfigReload("INFO");
  EXPECT_THAT(out->lines, IsEmpty());
  l->OnConfigReload("DEBUG");
  l->Debugf("after");
  ASSERT_EQ(out->lines.size(), 2u);
  EXPECT_THAT(out->lines[0], HasSubstr("level=info msg=\"Logging level changed to DEBUG\""));
  EXPECT_THAT(out->lines[1], HasSubstr("level=debug msg=after"));
}

TEST_F(LoggerTest, SetOutputFlattensAndFansOut) {
  auto a = std::make_shared<Capture>(), b = std::make_shared<Capture>(), c = std::make_shared<Capture>();
  // An output that is itself a fan-out is replaced by its members, so {ab, c} counts three outputs
  // and not two.
  auto ab = std::make_shared<MultiOutput>(std::vector<std::shared_ptr<Output>>{a, b});
  MultiOutput flat({ab, c});
  EXPECT_EQ(flat.Outputs().size(), 3u);

  auto l = Make("INFO");
  // Replaces the former output instead of adding to it, which is why `out` stays empty at the end.
  l->SetOutput({ab, c});
  l->Infof("x");
  EXPECT_EQ(a->lines.size(), 1u);
  EXPECT_EQ(b->lines.size(), 1u);
  EXPECT_EQ(c->lines.size(), 1u);
  EXPECT_THAT(out->lines, IsEmpty());
}

TEST_F(LoggerTest, PanicfWritesThenThrows) {
  // The record is written even at the strictest level used here, and before the exception leaves
  // the call, so it is not lost if a caller catches it.
  auto l = Make("ERROR");
  EXPECT_THROW(l->Panicf("boom %d", 3), std::runtime_error);
  ASSERT_EQ(out->lines.size(), 1u);
  EXPECT_THAT(out->lines[0], HasSubstr("level=panic msg=\"boom 3\""));
}

// Death tests match standard error only; these loggers write to standard output, so it is sent there.
void StdoutToStderr() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

TEST(LoggerDeathTest, FatalWritesAndExits) {
  auto l = std::make_shared<LoggerImpl>(OsFileSystem().Stdout(), "ERROR", "TEXT");
  // A fatal record passes the ERROR level, is written first and then ends the process with code 1.
  // The pattern is tied to the end of the output, so nothing may follow it.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        l->Fatalf("gone %s", "now");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"gone now\"\n$");
}

class BuilderTest : public ::testing::Test {
 protected:
  FakeFs fs;
  std::shared_ptr<Capture> notes_out = std::make_shared<Capture>();
  std::shared_ptr<LoggerImpl> notes = std::make_shared<LoggerImpl>(notes_out, "INFO", "TEXT");
  // Must be declared after `fs` and `notes`: members are initialised in order of declaration, and
  // the builder receives pointers to both.
  OutputBuilder builder{LogCategory{"SERVER"}, "/default/k.log", &fs, notes.get()};

  std::vector<std::string> Notes() {
    std::vector<std::string> msgs;
    // Cuts off the time, which differs from run to run, and keeps the line from its level onwards.
    for (const auto& l : notes_out->lines) msgs.push_back(l.substr(l.find(" level=") + 1));
    return msgs;
  }
};

TEST_F(BuilderTest, StandardStreams) {
  // DEFAULT means standard error here, so one write arrives there twice, once for STDERR and once
  // for DEFAULT.
  auto built = builder.Build({{"STDOUT"}, {"STDERR"}, {"DEFAULT"}});
  ASSERT_TRUE(built) << built.error().message;
  (*built)->Write("x\n");
  EXPECT_EQ(fs.out->lines.size(), 1u);
  EXPECT_EQ(fs.err->lines.size(), 2u);
  EXPECT_THAT(Notes(), IsEmpty());
}

TEST_F(BuilderTest, FileDestination) {
  auto built = builder.Build({{"FILE", "/logs/k.log"}});
  ASSERT_TRUE(built);
  EXPECT_THAT(fs.opened, ElementsAre("/logs/k.log"));
  EXPECT_THAT(Notes(), ElementsAre("level=info msg=\"Using file /logs/k.log to store Server Logs.\"\n"));
}

TEST_F(BuilderTest, FileFallbacks) {
  // A path of blanks counts as no path. The builder warns and uses its default file instead of
  // failing.
  auto built = builder.Build({{"FILE", "  "}});
  ASSERT_TRUE(built);
  EXPECT_THAT(fs.opened, ElementsAre("/default/k.log"));
  EXPECT_THAT(
      Notes(),
      ElementsAre("level=warning msg=\"Logging output is set to FILE, but no path was provided.\"\n",
                  "level=info msg=\"Attempting to use default logging file \\\"/default/k.log\\\"\"\n"));

  notes_out->lines.clear();
  fs.opened.clear();
  // A file that cannot be opened also leads to the default file, but is noted as an error. The
  // failed path is missing from `opened`, because the fake records successes.
  fs.unopenable = {"/logs/k.log"};
  built = builder.Build({{"FILE", "/logs/k.log"}});
  ASSERT_TRUE(built);
  EXPECT_THAT(fs.opened, ElementsAre("/default/k.log"));
  EXPECT_THAT(
      Notes(),
      ElementsAre("level=error msg=\"Not possible to open the logging file \\\"/logs/k.log\\\". Error: "
                  "open /logs/k.log: permission denied.\"\n",
                  "level=info msg=\"Attempting to use default logging file \\\"/default/k.log\\\"\"\n"));
}

TEST_F(BuilderTest, Errors) {
  // A missing directory is an error at once, without the fallback to the default file. For a bare
  // file name the directory checked is the current one. Type names must be in capitals here. In
  // the last row the default file fails too, and the whole build fails although STDOUT alone would
  // work.
  struct Case {
    std::vector<OutputDest> dests;
    std::set<std::string> missing, unopenable;
    std::string error;
  } cases[] = {
      {{{"FILE", "/no/such/k.log"}},
       {"/no/such"},
       {},
       "The specified logs destination directory \"/no/such\" does not exist."},
      {{{"FILE", "rel.log"}}, {"."}, {}, "The specified logs destination directory \".\" does not exist."},
      {{{"SYSLOG"}},
       {},
       {},
       "The output \"SYSLOG\" provided for the logging output configuration field isn't supported."},
      {{{"stdout"}},
       {},
       {},
       "The output \"stdout\" provided for the logging output configuration field isn't supported."},
      {{{"STDOUT"}, {"FILE", ""}},
       {},
       {"/default/k.log"},
       "Not possible to open the default logging file /default/k.log. Error: open /default/k.log: permission "
       "denied."},
  };
  for (const auto& c : cases) {
    fs.missing = c.missing;
    fs.unopenable = c.unopenable;
    auto built = builder.Build(c.dests);
    ASSERT_FALSE(built) << c.error;
    EXPECT_EQ(built.error().message, c.error);
  }
}

TEST(OsOutput, FileIsCreated0600AndAppended) {
  char tmpl[] = "/tmp/kelvo-log-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/a.log";
  {
    std::ofstream(path + ".x");  // unrelated file in the same directory
  }
  auto notes = std::make_shared<LoggerImpl>(std::make_shared<Capture>(), "INFO", "TEXT");
  // With a null file system the builder works on the real disk. It gets a plain pointer to
  // `notes`, which therefore has to live as long as the builder.
  OutputBuilder builder{LogCategory{"SERVER"}, std::string(tmpl) + "/default.log", nullptr, notes.get()};
  // Each round builds a new output for the same path, so the second line survives only if the file
  // is opened for appending.
  for (const char* line : {"one\n", "two\n"}) {
    auto built = builder.Build({{"FILE", path}});
    ASSERT_TRUE(built) << built.error().message;
    (*built)->Write(line);
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "one\ntwo\n");

  // The builder's error comes back unchanged, with no logger made.
  auto built = NewLoggerImpl({{"FILE", std::string(tmpl) + "/gone/x.log"}}, "INFO", "TEXT", builder);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message,
            "The specified logs destination directory \"" + std::string(tmpl) + "/gone\" does not exist.");
  std::filesystem::remove_all(tmpl);
}

TEST(LogCategory, Text) {
  // Each word keeps its first capital and the rest becomes lower case, then Logs is added.
  EXPECT_EQ(LogCategory{"SERVER"}.Text(), "Server Logs");
  EXPECT_EQ(LogCategory{"ACCESS AUDIT"}.Text(), "Access Audit Logs");
}

TEST(SystemLogOptions, Mapping) {
  // The stream names match in any case. Other texts, even an empty one, are taken as a file path,
  // and each result carries the fixed default file along.
  struct Case {
    const char* system_log;
    const char* type;
    const char* path;
  } cases[] = {
      {"DEFAULT", "FILE", "/var/log/vorlan/vorlan-pm/vorlan-pm.log"},
      {"stderr", "STDERR", ""},
      {"StdOut", "STDOUT", ""},
      {"/tmp/x.log", "FILE", "/tmp/x.log"},
      {"default", "FILE", "default"},  // only exactly DEFAULT names the fixed file
      {"", "FILE", ""},
  };
  for (const auto& c : cases) {
    auto o = SystemLogOptions(c.system_log, "DEBUG", "JSON");
    ASSERT_EQ(o.destinations.size(), 1u);
    EXPECT_EQ(o.destinations[0].type, c.type) << c.system_log;
    EXPECT_EQ(o.destinations[0].path, c.path) << c.system_log;
    EXPECT_EQ(o.destinations[0].default_file, "/var/log/vorlan/vorlan-pm/vorlan-pm.log");
    EXPECT_EQ(o.level, "DEBUG");
    EXPECT_EQ(o.format, "JSON");
  }
}

TEST(Types, ParseTexts) {
  EXPECT_EQ(ParseLogLevel("warn").value(), "WARN");
  EXPECT_EQ(ParseLogFormat("json").value(), "JSON");
  // Texts in any case come back in capitals. DEFAULT is refused as an output type, although the
  // builder accepts it as a destination.
  EXPECT_EQ(ParseLogOutputType("Stderr").value(), "STDERR");
  EXPECT_EQ(FailureOf(ParseLogLevel("WARNING")).message,
            "invalid Log Level value 'WARNING'. Allowed values are [TRACE DEBUG INFO WARN ERROR]");
  EXPECT_EQ(FailureOf(ParseLogFormat("xml")).message,
            "invalid Format value 'xml'. Allowed values are [JSON TEXT]");
  EXPECT_EQ(FailureOf(ParseLogOutputType("DEFAULT")).message,
            "invalid LogOutputType value 'DEFAULT'. Allowed values are [STDOUT FILE STDERR]");
}

TEST(DebugRegions, ReplacedAsAWholeSkippingZero) {
  // Region 0 cannot be switched on, not even when it is listed. Each call drops the regions set
  // before, and the empty list at the end leaves none on for later tests.
  InitDebugLogs({0, 3, 5});
  EXPECT_FALSE(DebugEnabled(0));
  EXPECT_TRUE(DebugEnabled(3));
  EXPECT_TRUE(DebugEnabled(5));
  InitDebugLogs({4});
  EXPECT_FALSE(DebugEnabled(3));
  EXPECT_TRUE(DebugEnabled(4));
  InitDebugLogs({});
  EXPECT_FALSE(DebugEnabled(4));
}

// The only test in this executable that touches the process-wide default logger.
TEST(DefaultLogger, ToolFactoryWritesWarningsToStdout) {
  RegisterDefaultLoggerFactory(ToolLoggerFactory());
  ::testing::internal::CaptureStdout();
  // The factory runs at this first use, so it must be registered before. Later calls return the
  // same object, which the pointer comparison below checks.
  Logger* l = DefaultLogger();
  l->Infof("not shown");
  DefaultLogger()->Warnf("careful %d", 2);
  std::string got = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(l, DefaultLogger());
  EXPECT_THAT(got, MatchesRegex("time=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z\" level=warning "
                                "msg=\"careful 2\"\n"));
}

// Every message is one line: a message that already ends in a line end gets no second one.
TEST(PlainLogger, OneLineEndPerMessage) {
  struct Case {
    std::string msg, want;
  } cases[] = {
      {"plain", "plain\n"},
      {"ends with its own\n", "ends with its own\n"},
      {"two inside\nlines", "two inside\nlines\n"},
      {"", "\n"},
  };
  // An empty message still produces a line, and a line end inside the text is left alone.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    PlainPrintln(c.msg);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.want);
  }
}

TEST(DefaultLoggerDeathTest, FactoryErrorIsFatalPlainLine) {
  // Re-executes this test alone, so the child starts without a default logger.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The factory's error is printed bare, without time or level, before the exit with code 1. The
  // exit with 0 is reached only if DefaultLogger returns, and then fails the test.
  EXPECT_EXIT(
      {
        StdoutToStderr();
        RegisterDefaultLoggerFactory(
            []() -> Result<std::shared_ptr<Logger>> { return Fail("no logs for you"); });
        DefaultLogger();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "(^|\n)no logs for you\n$");
}

}  // namespace
}  // namespace kelvo::log

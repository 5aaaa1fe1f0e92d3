// The curated-CRAN branch of add: its checks, the dry run and the commit, the screen table and the CSV file.
//
// The branch is driven two ways: through `kelvo add` (tests named Add*), and by calling AddToCuratedSource
// directly (Branch*).
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "cli/curated.h"
#include "commands/curated_fixture.h"
#include "commands/windows_text.h"
#include "log/logger.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Checks that adding to a curated source validates the flags, opens the CSV file, sends one
// request and then prints or writes the answer, in that order. Tests load an answer into the fake
// server, run the add command or call the branch, and compare output, requests and files.
// kAddTable and kAddCsv are the expected views of kPackages and have to change with it. A run of
// the command looks up the source before adding; a direct call does not, as Branch builds the
// source record itself. Reset clears the recorded requests between steps, which comparisons of the
// whole request list rely on.
const std::string kPackages =
    Pkg("ggplot2", "3.4.4", true, false,
        R"x(,"license":"MIT + file LICENSE, GPL","needs_compilation":"no","depends":" R (>= 4.0)",)x"
        R"x("imports":"a\"b","suggests":null)x") +
    "," + Pkg("café", "1.0", false, true, R"(,"license":"MIT","path":"")");

// The message and the packages are pasted in as they are, so they must already be valid inside
// JSON. An empty packages string gives an empty list. The transaction 2024-02-02 is what
// kDryClosing expects back as the --snapshot value.
std::string AddAnswer(bool dry, const std::string& message = "", const std::string& packages = kPackages) {
  return R"({"id":5,"transaction":"2024-02-02","packages":[)" + packages + R"(],"result_message":")" +
         message + R"(","dryrun":)" + (dry ? "true" : "false") + "}";
}

// Widths counted in characters: "café" is four.
const std::string kAddTable =
    "Name    Version Path License                 Needs Compilation Dependency Already Available\n"
    "ggplot2 3.4.4        MIT + file LICENSE, GPL no                false      false\n"
    "café    1.0          MIT                                       true       true\n";

// A field is quoted when it holds a comma or a quote, or starts with a space as " R (>= 4.0)"
// does; the quote in a"b is doubled. A null suggests and a missing path both give an empty field.
// Dependency is the opposite of the requested member.
const std::string kAddCsv =
    "Package,Version,Path,License,Needs Compilation,Dependency,Depends,Imports,LinkingTo,Suggests,Available\n"
    "ggplot2,3.4.4,,\"MIT + file LICENSE, GPL\",no,false,\" R (>= 4.0)\",\"a\"\"b\",,,false\n"
    "café,1.0,,MIT,,true,,,,,true\n";

const std::string kDryClosing =
    "\nTo complete this operation, execute this command with the --commit and --snapshot=2024-02-02 flags.\n";

// This arrives as an error with status 400, and the command still ends with success and prints it
// after "Operation complete: ".
const std::string kNothing = "nothing to do; all requested packages are already available in this source";

// The request is compared as text, so the order of members counts. The names come ready quoted,
// such as "a","b", and suggests is false unless asked for.
std::string AddBody(const std::string& tx, const std::string& names, bool dry, bool suggests = false) {
  return R"(POST /__api__/sources/9/curated-cran-add {"transaction":")" + tx + R"(","packages":[)" + names +
         R"(],"dryrun":)" + (dry ? "true" : "false") + R"(,"suggests":)" + (suggests ? "true" : "false") +
         "}";
}

class CuratedAdd : public CuratedTest {
 protected:
  RunResult Add(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"add", "--source=cur"});
    return Run(flags);
  }

  // Keeps what the call returned apart from what it printed, because the branch hands errors back
  // and writes nothing to the error stream. usage_silenced tells whether the usage text is to be
  // left out.
  struct Direct {
    Result<void> result;
    std::string out;
    bool usage_silenced = false;
    std::vector<std::string> sent;
  };
  // AddToCuratedSource on the curated source, as add calls it once the source is found.
  Direct Branch(const cli::CuratedAddFlags& flags) {
    log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
    Env env = BaseEnv();
    std::ostringstream out, err;
    std::istringstream in;
    cli::Context ctx(out, err, in, -1, {},
                     cli::Environment(std::map<std::string, std::string>(env.begin(), env.end())));
    Direct d;
    // The configuration is loaded before the client is asked for. A failure in either step goes
    // into result, so the test that called Branch reports its message.
    if (auto ok = ctx.InitConfig(); !ok) {
      d.result = ok;
      return d;
    }
    auto client = ctx.Client();
    if (!client) {
      d.result = std::unexpected(client.error());
      return d;
    }
    // Id 9 ends up in the request path, and no source listing is fetched, so sent holds the add
    // request alone.
    records::SourceRecord source;
    source.Id = 9;
    source.Name = "cur";
    source.Type.value = records::SourceType::CuratedCRAN;
    d.result = cli::AddToCuratedSource(ctx, **client, source, flags);
    d.out = out.str();
    d.usage_silenced = ctx.usage_silenced;
    d.sent = Sent();
    EXPECT_EQ(err.str(), "");
    return d;
  }
  static std::string ErrorOf(const Direct& d) { return d.result ? "" : d.result.error().message; }

  // The CSV file as it stood when the add request arrived ("" when absent).
  void AnswerAddSeeingFile(const std::string& body, const std::string& file, std::string* seen,
                           int status = 200) {
    // The handler runs in the middle of the command, after the request is sent and before the
    // answer is read. The prefix "exists:" keeps an empty file apart from a missing one. seen is
    // copied as a pointer, so the string it points to must outlive the route.
    server().AddRoute(Route{
        .method = "POST",
        .path = "/__api__/sources/9/curated-cran-add",
        .handler = [=](const RecordedRequest&, int) {
          *seen = fs::exists(file) ? "exists:" + ReadFile(file) : "";
          return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
        }});
  }
};

// ---- Through the add command ---------------------------------------------------------------------------

TEST_F(CuratedAdd, AddDryRunThenCommit) {
  AnswerAdd(AddAnswer(true));
  EXPECT_TRUE(Printed(Add({"--packages=ggplot2"}),
                      "This action will add the following packages:\n\n" + kAddTable + kDryClosing));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources", AddBody("", R"("ggplot2")", true)}));

  Reset();
  AnswerAdd(AddAnswer(false, "Added 2 packages."));
  EXPECT_TRUE(Printed(Add({"--packages=ggplot2", "--snapshot=2024-02-02", "--commit", "--include-suggests"}),
                      "Successfully added the following packages:\n\n" + kAddTable + "Added 2 packages.\n"));
  EXPECT_EQ(RequestLine(LastRequest()), AddBody("2024-02-02", R"("ggplot2")", false, true));
}

TEST_F(CuratedAdd, AddWritesTheCsvFile) {
  std::string csv = WriteFile("out/add.csv", std::string(5000, 'x'));  // truncated, not appended to
  AnswerAdd(AddAnswer(true));
  EXPECT_TRUE(Printed(Add({"--packages=ggplot2,other", "--csv-out=" + csv}),
                      "Created a file named " + csv +
                          " that lists the packages that will be added by this action.\n" +
                          kDryClosing.substr(1)));
  EXPECT_EQ(ReadFile(csv), kAddCsv);
  EXPECT_EQ(RequestLine(LastRequest()), AddBody("", R"("ggplot2","other")", true));

  Reset();
  AnswerAdd(AddAnswer(false, "Done."));
  // --transaction-id commits by itself: the request has dryrun false though --commit is not given.
  EXPECT_TRUE(Printed(
      Add({"--packages=ggplot2", "--transaction-id=77", "--csv-out=" + csv}),
      "Successfully added packages. The packages that were added are listed in " + csv + ".\nDone.\n"));
  EXPECT_EQ(ReadFile(csv), kAddCsv);
  EXPECT_EQ(RequestLine(LastRequest()), AddBody("77", R"("ggplot2")", false));
}

TEST_F(CuratedAdd, AddRemovesTheCsvFileWhenNothingIsListed) {
  std::string csv = tmp() + "/add.csv";
  AnswerAdd(R"({"code":0,"error":"package 'nope' not found"})", 422);
  EXPECT_TRUE(Failed(Add({"--packages=nope", "--csv-out=" + csv}), "package 'nope' not found", false));
  EXPECT_FALSE(fs::exists(csv));

  Reset();
  AnswerAdd(R"({"code":0,"error":")" + kNothing + R"("})", 400);
  EXPECT_TRUE(
      Printed(Add({"--packages=ggplot2", "--csv-out=" + csv}), "Operation complete: " + kNothing + ".\n"));
  EXPECT_FALSE(fs::exists(csv));

  Reset();
  // A dry run with an empty list prints the message alone, with no table and no closing about
  // --commit.
  AnswerAdd(AddAnswer(true, "All present.", ""));
  EXPECT_TRUE(Printed(Add({"--packages=ggplot2", "--csv-out=" + csv}), "All present.\n"));
  EXPECT_FALSE(fs::exists(csv));
}

TEST_F(CuratedAdd, AddFlagErrorsComeBeforeTheRequest) {
  std::string empty = WriteFile("empty.csv", "");
  std::string nul = WriteFile("nul.csv", "a\n\"b\0\"\n"s);
  // The last two rows show the CSV file being opened ahead of the add request: a missing directory
  // and a path that is itself a directory both stop the run.
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--packages=a", "--file-in=" + empty},
       "You may not provide the --packages and --file-in flags together."},
      {{}, "Please provide at least one packages using the --packages flag or the --file-in flag."},
      {{"--file-in=" + empty}, "Unable to enumerate packages in " + empty},
      {{"--file-in=" + nul}, "record on line 2: NUL byte in the package name"},
      {{"--packages=a", "--snapshot=2024-01-01"}, "Please use --snapshot only with the --commit flag."},
      {{"--packages=a", "--snapshot=2021-1-5", "--commit"},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format, or a numeric value."},
      {{"--packages=a", "--transaction-id=abc"},
       "When providing a deprecated --transaction-id, please provide a numeric value."},
      {{"--packages=a", "--commit"}, "Please provide a --snapshot value when using the --commit flag."},
      {{"--packages=a", "--csv-out=" + tmp() + "/missing/x.csv"},
       "open " + tmp() + "/missing/x.csv: no such file or directory"},
      {{"--packages=a", "--csv-out=" + tmp()}, "open " + tmp() + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Reset();
    EXPECT_TRUE(Failed(Add(c.flags), c.message, true));
    // The source is looked up before these flags are checked, so one request is expected even for
    // a wrong command line, and no add request after it.
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/sources"});
  }
}

TEST_F(CuratedAdd, AddExitStatusAndFilesOfTheBinary) {
  std::string csv = tmp() + "/bin.csv";
  AnswerAdd(AddAnswer(true));
  auto r = RunBinary({"add", "--source=cur", "--packages=ggplot2", "--csv-out=" + csv});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(csv), kAddCsv);

  Reset();
  AnswerAdd(R"({"code":0,"error":"boom"})", 500);
  r = RunBinary({"add", "--source=cur", "--packages=ggplot2", "--csv-out=" + csv});
  EXPECT_EQ(r.status, 1);
  // The whole error text is compared: after a refusal by the server no usage follows.
  EXPECT_EQ(r.err, "Error: boom\n");
  EXPECT_FALSE(fs::exists(csv));

  // A directory the user may not write to (the tests run as root): refused before the request.
  Reset();
  AnswerAdd(AddAnswer(true));
  ASSERT_EQ(::chmod(sock_path().c_str(), 0777), 0);  // the server is open to the other user
  r = E2ETest::RunWith({"add", "--source=cur", "--packages=ggplot2", "--csv-out=" + csv}, {}, "", kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: open " + csv + ": permission denied\n")) << r.err;
  EXPECT_EQ(r.requests.size(), 1u);
}

// ---- The branch called directly ------------------------------------------------------------------------

TEST_F(CuratedAdd, BranchDryRunAndCommit) {
  AnswerAdd(AddAnswer(true));
  // A vector of names skips the CSV splitting of the --packages flag, so " lead" and "a,b" are
  // sent as single names, with the blank and the comma kept.
  auto d = Branch({.packageNames = {"ggplot2", " lead", "a,b"}});
  EXPECT_EQ(ErrorOf(d), "");
  EXPECT_EQ(d.out, "This action will add the following packages:\n\n" + kAddTable + kDryClosing);
  EXPECT_EQ(d.sent, std::vector<std::string>{AddBody("", R"("ggplot2"," lead","a,b")", true)});

  Reset();
  AnswerAdd(AddAnswer(false, "Added."));
  d = Branch({.packageNames = {"ggplot2"},
              .packageDepSuggests = true,
              .packageTransaction = "1234",
              .commit = true});
  EXPECT_EQ(ErrorOf(d), "");
  EXPECT_EQ(d.out, "Successfully added the following packages:\n\n" + kAddTable + "Added.\n");
  EXPECT_EQ(d.sent, std::vector<std::string>{AddBody("1234", R"("ggplot2")", false, true)});
}

// Names from a list saved on Windows: CR LF line ends read as LF, the byte-order mark before the first name
// is dropped, and the names go as listed (blanks kept).
TEST_F(CuratedAdd, BranchReadsListsFromWindows) {
  // The blank line gives no name, and the quoted a,b is one name. A carriage return left in place
  // would be sent as part of ggplot2.
  const std::string names = "ggplot2\r\n\r\n other\r\n\"a,b\"\r\n";
  // Saved with a UTF-8 byte-order mark, and as Windows PowerShell 5.1 saves it (UTF-16 LE with its mark).
  for (const std::string& bytes : {"\xEF\xBB\xBF" + names, Utf16(names)}) {
    Reset();
    std::string list = WriteFile("names.csv", bytes);
    AnswerAdd(AddAnswer(true));
    auto d = Branch({.csvInput = list});
    EXPECT_EQ(ErrorOf(d), "");
    EXPECT_EQ(d.sent, std::vector<std::string>{AddBody("", R"("ggplot2"," other","a,b")", true)});
  }
}

TEST_F(CuratedAdd, BranchChecksComeFirstAndInOrder) {
  std::string empty = WriteFile("empty.csv", "");
  std::string ragged = WriteFile("ragged.csv", "a\nb,c\n");
  std::string csv = tmp() + "/x.csv";
  std::string fifo = tmp() + "/names.fifo";  // nobody writes to it: reading would wait for ever
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  using F = cli::CuratedAddFlags;
  // Rows with two mistakes fix the order of the checks: a name together with an empty list file
  // reports the conflict, not the empty file, and .commit alone, lacking both names and a
  // snapshot, reports the names.
  struct Case {
    F flags;
    std::string message;
  } cases[] = {
      {{.packageNames = {"a"}, .csvInput = empty},
       "You may not provide the --packages and --file-in flags together."},
      {{.csvInput = tmp() + "/none.csv"}, "open " + tmp() + "/none.csv: no such file or directory"},
      {{.csvInput = fifo}, "read " + fifo + ": not a regular file"},
      {{.csvInput = tmp()}, "read " + tmp() + ": is a directory"},
      {{.csvInput = ragged}, "record on line 2: wrong number of fields"},
      {{.csvInput = empty}, "Unable to enumerate packages in " + empty},
      {{.commit = true},
       "Please provide at least one packages using the --packages flag or the --file-in flag."},
      // Without --commit the snapshot is refused before its shape is looked at.
      {{.packageNames = {"a"}, .packageTransaction = "junk", .pkgTranDeprecated = "77"},
       "Please use --snapshot only with the --commit flag."},
      {{.packageNames = {"a"}, .packageTransaction = "2021-01-05 ", .commit = true},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format, or a numeric value."},
      {{.packageNames = {"a"}, .packageTransaction = "+12", .commit = true},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format, or a numeric value."},
      {{.packageNames = {"a"}, .packageTransaction = "18446744073709551616", .commit = true},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format, or a numeric value."},
      {{.packageNames = {"a"}, .pkgTranDeprecated = "7.5"},
       "When providing a deprecated --transaction-id, please provide a numeric value."},
      {{.packageNames = {"a"}, .commit = true, .csvOutput = csv},
       "Please provide a --snapshot value when using the --commit flag."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Reset();
    auto d = Branch(c.flags);
    EXPECT_EQ(ErrorOf(d), c.message);
    // After a failed check the usage text stays on, nothing is printed or sent, and the output
    // file is not made, which the last row tests by naming one.
    EXPECT_FALSE(d.usage_silenced);
    EXPECT_EQ(d.out, "");
    EXPECT_TRUE(d.sent.empty());
    EXPECT_FALSE(fs::exists(csv));
  }
}

TEST_F(CuratedAdd, BranchSnapshotsThatPass) {
  // Dates are checked for shape alone, so month 13 passes. 18446744073709551615 is the largest
  // unsigned 64-bit value; one more is refused in the test above. The third row commits through
  // .pkgTranDeprecated without .commit, and in the last row that field wins over
  // .packageTransaction.
  struct Case {
    cli::CuratedAddFlags flags;
    std::string tx;
  } cases[] = {
      {{.packageNames = {"a"}, .packageTransaction = "2021-13-45", .commit = true}, "2021-13-45"},
      {{.packageNames = {"a"}, .packageTransaction = "18446744073709551615", .commit = true},
       "18446744073709551615"},
      {{.packageNames = {"a"}, .pkgTranDeprecated = "77"}, "77"},
      {{.packageNames = {"a"}, .packageTransaction = "2021-01-05", .commit = true, .pkgTranDeprecated = "78"},
       "78"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tx);
    Reset();
    AnswerAdd(AddAnswer(false, "", ""));
    auto d = Branch(c.flags);
    EXPECT_EQ(ErrorOf(d), "");
    EXPECT_EQ(d.sent, std::vector<std::string>{AddBody(c.tx, R"("a")", false)});
  }
}

TEST_F(CuratedAdd, BranchCsvFileLifecycle) {
  // Made (empty, truncated) before the request, written after it.
  std::string csv = WriteFile("out.csv", "old content that is longer than nothing");
  std::string seen;
  AnswerAddSeeingFile(AddAnswer(true), csv, &seen);
  auto d = Branch({.packageNames = {"ggplot2"}, .csvOutput = csv});
  EXPECT_EQ(ErrorOf(d), "");
  // "exists:" with nothing after it means that the old content was gone by the time the request
  // came in.
  EXPECT_EQ(seen, "exists:");
  EXPECT_EQ(ReadFile(csv), kAddCsv);
  EXPECT_EQ(d.out, "Created a file named " + csv +
                       " that lists the packages that will be added by this action.\n" +
                       kDryClosing.substr(1));

  // Removed after a refusal (usage off), after "nothing to do" (a success) and after an empty list.
  struct Case {
    int status;
    std::string body, error, out;
  } cases[] = {
      {500, R"({"code":0,"error":"boom"})", "boom", ""},
      {400, R"({"code":0,"error":")" + kNothing + R"("})", "", "Operation complete: " + kNothing + ".\n"},
      {200, AddAnswer(true, "Nothing new.", ""), "", "Nothing new.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reset();
    AnswerAddSeeingFile(c.body, csv, &seen, c.status);
    d = Branch({.packageNames = {"ggplot2"}, .csvOutput = csv});
    EXPECT_EQ(ErrorOf(d), c.error);
    EXPECT_EQ(d.usage_silenced, !c.error.empty());
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(seen, "exists:");
    EXPECT_FALSE(fs::exists(csv));
  }

  // A device named as the file is written to but never removed.
  Reset();
  AnswerAdd(R"({"code":0,"error":"boom"})", 500);
  // Running as root, the test could really delete the device, so its survival shows that removal
  // is held back for such a path.
  d = Branch({.packageNames = {"ggplot2"}, .csvOutput = "/dev/null"});
  EXPECT_EQ(ErrorOf(d), "boom");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A list that cannot be written in full is an error, not a confirmation.
  Reset();
  AnswerAdd(AddAnswer(true));
  // /dev/full opens without trouble and refuses writes, so the failure comes after the request has
  // been answered. The empty d.out shows that no confirmation was printed first.
  d = Branch({.packageNames = {"ggplot2"}, .csvOutput = "/dev/full"});
  EXPECT_EQ(ErrorOf(d), "write /dev/full: no space left on device");
  EXPECT_EQ(d.out, "");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(CuratedAdd, NamesFromAFileAreTakenExactly) {
  // The list mixes CR LF and LF line ends. The empty line gives no name, the doubled quote reads
  // as one, and blanks at either end of a name stay.
  std::string list = WriteFile("names.csv", " lead\r\n\"a,b\"\n\n\"q\"\"x\"\ntrail \n");
  auto names = cli::getCSVNames(list);
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{" lead", "a,b", "q\"x", "trail "}));

  AnswerAdd(AddAnswer(true, "", ""));
  auto d = Branch({.csvInput = list});
  EXPECT_EQ(ErrorOf(d), "");
  EXPECT_EQ(d.sent, std::vector<std::string>{AddBody("", R"(" lead","a,b","q\"x","trail ")", true)});
}

TEST_F(CuratedAdd, PackagesFlagValuesAreCsv) {
  AnswerAdd(AddAnswer(true, "", ""));
  // Each flag value is read as a CSV record, and a repeated flag adds to the list: the first gives
  // a,b and " c" with its blank, the second q"x. The empty list and message in the answer leave
  // nothing to print.
  EXPECT_TRUE(Printed(Add({R"(--packages="a,b", c)", R"(--packages="q""x")"}), ""));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET /__api__/sources", AddBody("", R"("a,b"," c","q\"x")", true)}));

  Reset();
  // The quote is the second character, hence column 2. This fails while the flags are being
  // parsed, so not even the source listing is fetched, unlike the errors in
  // AddFlagErrorsComeBeforeTheRequest.
  EXPECT_TRUE(
      Failed(Add({R"(--packages=a"b)"}),
             R"(invalid argument "a\"b" for "--packages" flag: parse error on line 1, column 2: bare " in )"
             R"(non-quoted-field)",
             true));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace kelvo::testing

// update of curated-CRAN sources: dry runs, commits, the screen and CSV confirmations, and the checks before
// the request.
#include <sys/stat.h>

#include <filesystem>

#include "commands/curated_fixture.h"

namespace kelvo::testing {
namespace {

// Runs update on curated sources and compares the confirmation, the CSV file and the exact
// requests. The command looks up the source, checks its type, the flags and the CSV path, sends
// one request and then prints what the answer lists, packages to install before packages to
// archive. UpdateAnswer fills in the template here, and kUpdateTable and kUpdateCsv are its two
// expected views, so the three have to change together. Unlike add, an update with nothing to list
// leaves an existing CSV file alone. Reset clears the recorded requests between steps and answers
// the source listing again.
const std::string kUpdateAnswer =
    R"({"transaction":"2024-03-01","cran_update_available":true,"packages_to_install":[)" +
    Pkg("dplyr", "1.1.4", true, false, R"(,"license":"MIT","needs_compilation":"yes")") + "," +
    Pkg("cli", "3.6.2", false, false, R"(,"license":"GPL-2","needs_compilation":"no","path":"x/y")") +
    R"(],"packages_to_archive":[)" + Pkg("oldpkg", "0.1", true, true, R"(,"license":"GPL-3")") +
    R"(],"result_message":"2 to add, 1 to archive","dryrun":DRY})";

// The template is not JSON until the bare DRY is replaced by true or false. The first DRY found is
// the one replaced, and replace throws if there is none, so no earlier text in the template may
// hold it. A copy is changed, and the constant can be used again.
std::string UpdateAnswer(bool dry) {
  std::string s = kUpdateAnswer;
  s.replace(s.find("DRY"), 3, dry ? "true" : "false");
  return s;
}

// dplyr was requested, so Dependency is false; cli was not, so it is true. The archive row leaves
// Needs Compilation and Dependency blank, though oldpkg has requested set.
const std::string kUpdateTable =
    "Name   Version Path License Needs Compilation Dependency Action\n"
    "dplyr  1.1.4        MIT     yes               false      add\n"
    "cli    3.6.2   x/y  GPL-2   no                true       add\n"
    "oldpkg 0.1          GPL-3                                archive\n";

const std::string kUpdateCsv =
    "Name,Version,Path,License,Needs Compilation,Dependency,Action\n"
    "dplyr,1.1.4,,MIT,yes,false,add\n"
    "cli,3.6.2,x/y,GPL-2,no,true,add\n"
    "oldpkg,0.1,,GPL-3,,,archive\n";

TEST_F(CuratedTest, UpdateDryRunThenCommit) {
  AnswerUpdate(UpdateAnswer(true));
  EXPECT_TRUE(Printed(Run({"update", "--source=cur"}),
                      "This action will add or archive the following packages:\n\n" + kUpdateTable +
                          "2 to add, 1 to archive\n"
                          "To complete this operation, execute this command with these flags: "
                          "'--snapshot=2024-03-01 --commit'.\n"));
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/sources",
                        R"(POST /__api__/sources/9/curated-cran-update {"transaction":"","dryrun":true})"}));

  Reset();
  AnswerUpdate(UpdateAnswer(false));
  // The closing line says the source is up to date after a commit even though the answer still has
  // cran_update_available true.
  EXPECT_TRUE(Printed(Run({"update", "--source=cur", "--snapshot=2024-03-01", "--commit"}),
                      "Successfully added/archived the following packages:\n\n" + kUpdateTable +
                          "2 to add, 1 to archive\nThis source is up to date.\n"));
  EXPECT_EQ(RequestLine(LastRequest()),
            R"(POST /__api__/sources/9/curated-cran-update {"transaction":"2024-03-01","dryrun":false})");
  EXPECT_EQ(LastRequest().Header("Content-Type"), "application/json");
}

TEST_F(CuratedTest, UpdateOfAnUpToDateSource) {
  // A CRAN snapshot source takes updates too.
  AnswerUpdate(
      R"({"transaction":"2024-03-01","cran_update_available":false,"packages_to_install":null,)"
      R"("packages_to_archive":[],"result_message":"Source is at the latest snapshot","dryrun":true})",
      200, 11);
  // Both a null list and an empty one count as nothing to do. No advice about --commit is printed,
  // although dryrun is true.
  EXPECT_TRUE(Printed(Run({"update", "--source=snap"}),
                      "Source is at the latest snapshot\nThis source is up to date.\n"));
  // No CSV file is made when nothing is listed.
  Reset();
  // The lists and the message are missing altogether here; a missing message leaves no blank line.
  AnswerUpdate(R"({"transaction":"2024-03-01","cran_update_available":false,"dryrun":true})");
  std::string csv = tmp() + "/up.csv";
  EXPECT_TRUE(Printed(Run({"update", "--source=cur", "--csv-out=" + csv}), "This source is up to date.\n"));
  EXPECT_FALSE(std::filesystem::exists(csv));
  // An existing file is left as it was.
  Reset();
  AnswerUpdate(R"({"transaction":"2024-03-01","cran_update_available":false,"dryrun":true})");
  WriteFile("up.csv", "kept");
  EXPECT_TRUE(Printed(Run({"update", "--source=cur", "--csv-out=" + csv}), "This source is up to date.\n"));
  EXPECT_EQ(ReadFile(csv), "kept");
}

TEST_F(CuratedTest, UpdateWritesTheCsvFile) {
  // An existing, longer file is truncated.
  std::string csv = WriteFile("out/update.csv", std::string(4096, 'x'));
  AnswerUpdate(UpdateAnswer(true));
  EXPECT_TRUE(Printed(Run({"update", "--source=cur", "--csv-out=" + csv}),
                      "Created a file named " + csv +
                          " that lists the packages that will be added or archived by this action.\n"
                          "2 to add, 1 to archive\n"
                          "To complete this operation, execute this command with these flags: "
                          "'--snapshot=2024-03-01 --commit'.\n"));
  EXPECT_EQ(ReadFile(csv), kUpdateCsv);

  Reset();
  // The file is removed so that the next run has to create it. The umask applies at creation only,
  // and the mode check below is about that: 0666 without 0022 is 0644.
  std::filesystem::remove(csv);
  AnswerUpdate(UpdateAnswer(false));
  EXPECT_TRUE(Printed(Run({"update", "--source=cur", "--transaction-id=77", "--csv-out=" + csv}),
                      "Successfully added or archived packages. The packages that were added or archived are "
                      "listed in " +
                          csv + ".\n2 to add, 1 to archive\nThis source is up to date.\n"));
  EXPECT_EQ(ReadFile(csv), kUpdateCsv);
  struct stat st {};
  ASSERT_EQ(::stat(csv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~0022u) << "assumes the usual umask";

  Reset();
  AnswerUpdate(UpdateAnswer(true));
  // The device opens, so the error comes up at the write, after the answer. It is reported with
  // the usage text, unlike a refusal by the server.
  EXPECT_TRUE(Failed(Run({"update", "--source=cur", "--csv-out=/dev/full"}),
                     "write /dev/full: no space left on device", true));
}

TEST_F(CuratedTest, UpdateChecksBeforeTheRequest) {
  // Only a missing --source stops the run before the lookup; the other rows fetch the source
  // listing and nothing more. A plain number is refused as a snapshot here, unlike in add. The row
  // with a trailing newline shows that the whole value must match the date shape, and -1 does not
  // pass as a numeric --transaction-id.
  struct Case {
    std::vector<std::string> flags;
    std::string message;
    bool lookup;  // the source was looked up
  } cases[] = {
      {{}, "To update a curated-cran source use the --source flag.", false},
      {{"--source=nope"}, "Unable to locate source 'nope'.", true},
      {{"--source=loc"}, "The update command is only valid for curated-cran sources.", true},
      {{"--source=cur", "--snapshot=1234"},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format.",
       true},
      {{"--source=cur", "--snapshot=2021-1-5", "--commit"},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format.",
       true},
      {{"--source=cur", "--snapshot=2021-01-05\n"},
       "The --snapshot value must be a date in 'YYYY-mm-dd' format.",
       true},
      {{"--source=cur", "--transaction-id=abc"},
       "When providing a deprecated --transaction-id, please provide a numeric value.",
       true},
      {{"--source=cur", "--transaction-id=-1"},
       "When providing a deprecated --transaction-id, please provide a numeric value.",
       true},
      {{"--source=cur", "--commit"}, "Please provide a --snapshot value when using the --commit flag.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Reset();
    std::vector<std::string> args{"update"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_TRUE(Failed(r, c.message, true));
    EXPECT_EQ(Sent(),
              c.lookup ? std::vector<std::string>{"GET /__api__/sources"} : std::vector<std::string>{});
  }
}

TEST_F(CuratedTest, UpdateSnapshotsThatPass) {
  // --snapshot without --commit is allowed here and makes a dry run of that snapshot.
  // --transaction-id turns dryrun off by itself and replaces a --snapshot given with it, so the
  // last row sends 78.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{"--snapshot=2021-13-45"}, R"({"transaction":"2021-13-45","dryrun":true})"},  // the shape only
      {{"--snapshot=2021-01-05", "--commit"}, R"({"transaction":"2021-01-05","dryrun":false})"},
      {{"--transaction-id=77"}, R"({"transaction":"77","dryrun":false})"},
      {{"--snapshot=2021-01-05", "--transaction-id=78"}, R"({"transaction":"78","dryrun":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Reset();
    // The answer has neither lists nor a transaction; missing members read as empty and the run
    // still succeeds.
    AnswerUpdate(R"({"dryrun":false})");
    std::vector<std::string> args{"update", "--source=cur"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Printed(Run(args), "This source is up to date.\n"));
    EXPECT_EQ(RequestLine(LastRequest()), "POST /__api__/sources/9/curated-cran-update " + c.body);
  }
}

TEST_F(CuratedTest, UpdateErrors) {
  // The server's refusal: no usage; a --csv-out file made for the run goes again.
  AnswerUpdate(R"({"code":0,"error":"snapshot 2099-01-01 not found"})", 422);
  std::string csv = tmp() + "/u.csv";
  // No --commit is given: the server can refuse a dry run as well.
  EXPECT_TRUE(Failed(Run({"update", "--source=cur", "--snapshot=2099-01-01", "--csv-out=" + csv}),
                     "snapshot 2099-01-01 not found", false));
  EXPECT_FALSE(std::filesystem::exists(csv));
}

TEST_F(CuratedTest, UpdateCsvPathsThatCannotBeWrittenFailBeforeTheRequest) {
  // The file would be written only after a commit had made the change.
  ASSERT_EQ(::chmod(sock_path().c_str(), 0777), 0);  // the server is open to the other user
  std::string missing = tmp() + "/no/such/dir/u.csv";
  std::string denied = tmp() + "/u.csv";  // the directory is root's; only another user's process shows it
  struct Case {
    std::string path;
    std::string error;
    bool other_user = false;
  } cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {tmp(), "open " + tmp() + ": is a directory"},
      {denied, "open " + denied + ": permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reset();
    // A complete commit answer is waiting, so a request sent too early would succeed and show up
    // in Sent.
    AnswerUpdate(UpdateAnswer(false));
    std::vector<std::string> args{"update", "--source=cur", "--transaction-id=77", "--csv-out=" + c.path};
    auto r = c.other_user ? E2ETest::RunWith(args, {}, "", kNobody) : Run(args);
    EXPECT_EQ(r.status, 1);
    // The whole error stream is compared, so nothing may follow the error line.
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/sources"});
  }
  // A run that fails to open its path must not remove it afterwards; in the second row the path is
  // this directory itself.
  EXPECT_TRUE(std::filesystem::is_directory(tmp()));
  EXPECT_FALSE(std::filesystem::exists(denied));
}

TEST_F(CuratedTest, UpdateExitStatusAndFilesOfTheBinary) {
  std::string csv = tmp() + "/bin.csv";
  AnswerUpdate(UpdateAnswer(true));
  auto r = RunBinary({"update", "--source=cur", "--csv-out=" + csv});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(csv), kUpdateCsv);

  Reset();
  // The first run's file is removed so that the last check is about the second run alone.
  std::filesystem::remove(csv);
  AnswerUpdate(R"({"code":0,"error":"boom"})", 500);
  r = RunBinary({"update", "--source=cur", "--csv-out=" + csv});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: boom\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(csv));
}

}  // namespace
}  // namespace kelvo::testing

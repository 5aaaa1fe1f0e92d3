// create repo|source, edit repo|source and delete through the real binary.
#include <cstdio>

#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

using CreateEditDelete = ReposE2E;

// Each case runs one create command against a server with just the create route, then compares
// stdout, the request and its content type. The third case shows that the printed line comes from
// the reply, not the flags: it asks for r"é, the reply names the record b, and b is printed.
TEST_F(CreateEditDelete, CreateRepo) {
  struct Case {
    std::vector<std::string> args;
    std::string body, answer, out;
  } cases[] = {
      {{"create", "repo", "--name=a", "--type=R"},
       R"({"name":"a","description":"","type":"R"})",
       RepoJson(1, "a"),
       "Repository: a - R\n"},
      {{"create", "repo", "--name=py", "--type=PYTHON", "--description=Py & <co>"},
       R"({"name":"py","description":"Py \u0026 \u003cco\u003e","type":"Python"})",
       RepoJson(2, "py", "Python", R"("Py & <co>")"),
       "Repository: py - Py & <co> - Python\n"},
      {{"create", "repo", "--name=r\"é", "--type=bioconductor"},
       R"({"name":"r\"é","description":"","type":"Bioconductor"})",
       RepoJson(3, "b", "Bioconductor", R"("")"),
       "Repository: b - Bioconductor\n"},
      {{"create", "repo", "--name=j", "-o", "json"},
       R"({"name":"j","description":"","type":"R"})",
       RepoJson(4, "j", "R", R"("<d>")"),
       "{\n  \"id\": 4,\n  \"name\": \"j\",\n  \"created\": \"2021-01-01T00:00:00Z\",\n  \"description\": "
       "\"\\u003cd\\u003e\",\n  \"type\": \"R\"\n}\n"},
  };
  for (const auto& c : cases) {
    // Index 2 is the --name flag in these cases; a case with fewer than three arguments would read
    // past the end of the vector.
    SCOPED_TRACE(c.args[2]);
    // All cases post to the same path and expect exactly one request, so routes and the request
    // log must start empty on every pass.
    server().SetRoutes({});
    server().ClearRequests();
    Json("POST", "/__api__/repos", c.answer);
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Sent(), std::vector<std::string>{"POST /__api__/repos " + c.body});
    // ASSERT leaves the test when the count is wrong, so the next line doesn't index into an empty
    // list.
    ASSERT_EQ(server().Requests().size(), 1u);
    EXPECT_EQ(Request(server().Requests(), 0).Header("Content-Type"), "application/json");
  }
}

// Flag errors are settled without the server: no route is registered for the loop, and its runs
// must leave the request log empty.
TEST_F(CreateEditDelete, CreateRepoRejectsFlagsBeforeAnyRequest) {
  // `err` holds the bare message; the loop adds the "Error: " prefix and the line end.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "repo"}, "To create please use the --name flag."},
      {{"create", "repo", "--name=a b"}, "Names cannot contain spaces."},
      {{"create", "repo", "--name=a", "--type=cran"},
       "Repository type must be either 'r', 'bioconductor', or 'python'."},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_TRUE(HasUsage(r)) << r.out;
  }
  // One check covers every case above, because the log isn't cleared between the runs.
  EXPECT_TRUE(Sent().empty());

  // The usage text stays on for server errors too.
  Json("POST", "/__api__/repos", R"({"code":21,"error":"The specified entity already exists."})", 422);
  auto r = Run({"create", "repo", "--name=a"});
  EXPECT_EQ(r.status, 1);
  // Just the "error" member of the reply reaches the user; code 21 and status 422 don't appear in
  // the message.
  EXPECT_EQ(r.err, "Error: The specified entity already exists.\n");
  EXPECT_TRUE(HasUsage(r));
}

// `create repo` without --name would normally fail on the flag. Getting the contact message
// instead proves that the connection is checked first.
TEST_F(CreateEditDelete, MissingSocketIsReportedBeforeFlagProblems) {
  server().Stop();
  // The result is ignored, so it doesn't matter if the socket file is already gone.
  std::remove(sock_path().c_str());
  auto r = Run({"create", "repo"});
  EXPECT_EQ(r.status, 1);
  // This message is expected on stdout, whereas the other failures in these tests are matched
  // against stderr.
  EXPECT_EQ(
      r.out,
      "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
      "using the correct configuration?\n");

  // The same order holds for every other command of the family whose flags are checked after the client.
  const std::vector<std::string> others[] = {
      {"create", "source"},
      {"edit", "repo"},
      {"edit", "source"},
      {"delete", "repo"},
      {"reorder"},
      {"info"},
      {"info", "--source=a", "--repo=b"},
      {"clear", "--confirm", "--type=bioc"},
  };
  // The first run's output serves as the expected text, so the wording is spelled out once. The
  // label is just the first word, which means that both `edit` cases, for example, fail under the
  // same label.
  for (const auto& args : others) {
    auto o = Run(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, r.out) << args[0];
  }
}

// SourceBody leaves its JSON object open, and each case appends the last member and the closing
// brace: "bioc_version" for bioconductor, "pin" for the others. A missing --type gives the same
// type 0 as local. The bioconductor case passes no --name and sends an empty one.
TEST_F(CreateEditDelete, CreateSource) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"create", "source", "--name=l"}, SourceBody("l", 0) + R"(,"pin":""})"},
      {{"create", "source", "--name=l", "--type=local"}, SourceBody("l", 0) + R"(,"pin":""})"},
      {{"create", "source", "--name=g", "--type=git"}, SourceBody("g", 3) + R"(,"pin":""})"},
      {{"create", "source", "--name=c", "--type=curated-cran", "--snapshot=2017-11-07"},
       SourceBody("c", 2) + R"(,"pin":"2017-11-07"})"},
      {{"create", "source", "--name=s", "--type=cran-snapshot", "--snapshot=42"},
       SourceBody("s", 6) + R"(,"pin":"42"})"},
      {{"create", "source", "--type=bioconductor", "--version=3.11"},
       SourceBody("", 7) + R"(,"bioc_version":"3.11"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server().SetRoutes({});
    server().ClearRequests();
    // Every case gets the same reply, source 5 named "new" with type 3, so the expected output is
    // the same whatever was asked for. It also shows that type 3 is printed as "Git".
    Json("POST", "/__api__/sources", SourceJson(5, "new", 3));
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Source 'new':\n  Type:  Git\n");
    EXPECT_EQ(Sent(), std::vector<std::string>{"POST /__api__/sources " + c.body});
  }
  // Relies on the route left by the last pass of the loop. Of the members in the reply, the JSON
  // output keeps id, name and type, with the type as its name instead of its number.
  auto r = Run({"create", "source", "--name=new", "-o", "json"});
  EXPECT_EQ(r.out, "{\n  \"id\": 5,\n  \"name\": \"new\",\n  \"type\": \"Git\"\n}\n");
}

TEST_F(CreateEditDelete, CreateSourceFailures) {
  // The order of checks matters here. "Bioconductor" with a capital isn't recognised as the
  // bioconductor type, so the missing name is reported before the bad type. Lower-case
  // bioconductor may omit the name and fails on --version instead, yet a name given with it must
  // still be free of spaces. Unlike repository types, "Local" isn't matched regardless of case.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"create", "source"}, "To create please use the --name flag."},
      {{"create", "source", "--type=Bioconductor"}, "To create please use the --name flag."},
      {{"create", "source", "--name=a b", "--type=bioconductor", "--version=3.11"},
       "Names cannot contain spaces."},
      {{"create", "source", "--name=a", "--type=Local"},
       "Source type must be one of 'bioconductor', 'curated-cran', 'cran-snapshot', 'local' or 'git'."},
      {{"create", "source", "--name=x", "--snapshot=2020-07-09"},
       "The --snapshot flag may only be used when creating curated-cran or cran-snapshot sources."},
      {{"create", "source", "--type=bioconductor"},
       "To create a Bioconductor source, use the --version flag."},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_TRUE(HasUsage(r));
  }
  EXPECT_TRUE(Sent().empty());

  // A server failure turns the usage text off.
  Json("POST", "/__api__/sources", R"({"code":14,"error":"The parameter is invalid."})", 400);
  auto r = Run({"create", "source", "--name=x", "--type=git"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: The parameter is invalid.\n");
  // Empty stdout means no usage text, in contrast to `create repo`, which still prints it after a
  // server error.
  EXPECT_EQ(r.out, "");
}

// An edit takes three requests: list the repositories to turn the name into an id, post the change
// to that id, then list again to find the record to print.
TEST_F(CreateEditDelete, EditRepo) {
  struct Case {
    std::vector<std::string> args;
    // The canned listing never changes, so the output depends on which record carries the final
    // name, not on the edit. With --clear-description the body has an empty description, yet "Old"
    // is still printed.
    std::string body, final_name;
  } cases[] = {
      // Nothing to change: the current name and description are sent again; the type is always "R".
      {{"edit", "repo", "--name=main"}, R"({"name":"main","description":"Old","type":"R"})", "main"},
      {{"edit", "repo", "--name=main", "--clear-description"},
       R"({"name":"main","description":"","type":"R"})",
       "main"},
      {{"edit", "repo", "--name=main", "--new-name=prod", "--description=New"},
       R"({"name":"prod","description":"New","type":"R"})",
       "prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server().SetRoutes({});
    server().ClearRequests();
    // Both names are present from the start. Renaming main to prod therefore posts to id 7 but
    // prints record 8, the one the second look-up finds.
    Repos("[" + RepoJson(7, "main", "Bioconductor", R"("Old")") + "," + RepoJson(8, "prod", "R", R"("New")") +
          "]");
    NoContent("POST", "/__api__/repos/7/edit");
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.final_name == "main" ? "Repository: main - Old - Bioconductor\n"
                                            : "Repository: prod - New - R\n");
    // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping;
    // without them the commas in the list would split the macro's arguments.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "POST /__api__/repos/7/edit " + c.body,
                                                "GET /__api__/repos"}));
  }
}

TEST_F(CreateEditDelete, EditRepoJsonPrintsTheRecordFoundUnderTheNewName) {
  Repos("[" + RepoJson(7, "main", "R", R"("Old")") + "," + RepoJson(8, "prod", "Python", R"("<New> & co")") +
        "]");
  NoContent("POST", "/__api__/repos/7/edit");
  EXPECT_TRUE(Printed(Run({"edit", "repo", "--name=main", "--new-name=prod", "-o", "json"}),
                      "{\n  \"id\": 8,\n  \"name\": \"prod\",\n  \"created\": \"2021-01-01T00:00:00Z\",\n"
                      "  \"description\": \"\\u003cNew\\u003e \\u0026 co\",\n  \"type\": \"Python\"\n}\n"));
  // The description "Old" comes from record 7, since no description flag was given, while the
  // printed description and type come from record 8.
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET /__api__/repos",
                        R"(POST /__api__/repos/7/edit {"name":"prod","description":"Old","type":"R"})",
                        "GET /__api__/repos"}));
}

TEST_F(CreateEditDelete, EditRepoFailures) {
  // The two description flags contradict each other, and the command refuses them before it looks
  // up the repository.
  auto r = Run({"edit", "repo", "--name=a", "--description=new", "--clear-description"});
  EXPECT_EQ(r.err,
            "Error: Cannot use both the --description and --clear-description flags when updating a repo.\n");
  EXPECT_TRUE(HasUsage(r));
  r = Run({"edit", "repo"});
  EXPECT_EQ(r.err, "Error: To edit a repo, please use the --name flag.\n");
  EXPECT_TRUE(Sent().empty());

  // The listing has "cran" and the command asks for "CRAN", so this fails only if names are
  // compared with regard to case.
  Repos("[" + RepoJson(1, "cran") + "]");
  r = Run({"edit", "repo", "--name=CRAN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to locate repo 'CRAN'.\n");
  EXPECT_EQ(r.out, "");  // usage is off once the flags are checked

  // The final look-up fails after the rename went through.
  server().SetRoutes({});
  // The listing keeps the old name even after the POST succeeds. The first look-up finds cran, and
  // the second, for other, finds nothing.
  Repos("[" + RepoJson(1, "cran") + "]");
  NoContent("POST", "/__api__/repos/1/edit");
  r = Run({"edit", "repo", "--name=cran", "--new-name=other"});
  EXPECT_EQ(r.err, "Error: Unable to locate repo 'other'.\n");
}

// Follows the same list, post, list path as a repository edit, but the POST goes to the source's
// own path, without a trailing /edit. The body carries id 0 and a zero creation time, so the path
// alone identifies source 4.
TEST_F(CreateEditDelete, EditSource) {
  Sources("{\"Sources\":[" + SourceJson(4, "old", 0) + "," + SourceJson(5, "new", 3) + "]}");
  NoContent("POST", "/__api__/sources/4");
  auto r = Run({"edit", "source", "--name=old", "--new-name=new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Source 'new':\n  Type:  Git\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources",
                                              "POST /__api__/sources/4 " + SourceBody("new", 0) + "}",
                                              "GET /__api__/sources"}));

  r = Run({"edit", "source", "--new-name=x"});
  EXPECT_EQ(r.err, "Error: To edit a source, please use the --name flag.\n");
  r = Run({"edit", "source", "--name=x"});
  EXPECT_EQ(r.err, "Error: To edit a source, please use the --new-name flag.\n");
  EXPECT_TRUE(HasUsage(r));
  // Both flags are present now, so the command reaches the look-up. The listing registered at the
  // top of the test has no "gone", and by this point the usage text is off.
  r = Run({"edit", "source", "--name=gone", "--new-name=x"});
  EXPECT_EQ(r.err, "Error: Unable to locate source 'gone'.\n");
  EXPECT_EQ(r.out, "");
}

// The printed record is the one found under the new name: the request carries type 0, while the
// output shows the type of source 5.
TEST_F(CreateEditDelete, EditSourceJsonPrintsIdNameAndTypeName) {
  struct Case {
    std::string new_name;
    int type;
    std::string out;
  } cases[] = {
      {"new", 3, "{\n  \"id\": 5,\n  \"name\": \"new\",\n  \"type\": \"Git\"\n}\n"},
      // The internal Bioconductor type has no name.
      {"bioc-3.11-data", 5, "{\n  \"id\": 5,\n  \"name\": \"bioc-3.11-data\",\n  \"type\": \"\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_name);
    server().SetRoutes({});
    server().ClearRequests();
    Sources("{\"Sources\":[" + SourceJson(4, "old", 0) + "," + SourceJson(5, c.new_name, c.type) + "]}");
    NoContent("POST", "/__api__/sources/4");
    EXPECT_TRUE(
        Printed(Run({"edit", "source", "--name=old", "--new-name=" + c.new_name, "-o", "json"}), c.out));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources",
                                                "POST /__api__/sources/4 " + SourceBody(c.new_name, 0) + "}",
                                                "GET /__api__/sources"}));
  }
}

// Deleting also goes through a listing: the name is resolved to an id, and the DELETE is sent to
// that id.
TEST_F(CreateEditDelete, DeleteRepoAndSource) {
  Repos("[" + RepoJson(3, "r 1") + "]");
  Sources("{\"Sources\":[" + SourceJson(4, "s") + "]}");
  NoContent("DELETE", "/__api__/repos/3");
  NoContent("DELETE", "/__api__/sources/4");
  // A name with a space is accepted here although create refuses one, and the surplus argument has
  // no effect on the result.
  auto r = Run({"delete", "repo", "--name=r 1", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Repo 'r 1' deleted.\n");
  r = Run({"delete", "source", "--name=s"});
  EXPECT_EQ(r.out, "Source 's' deleted.\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "DELETE /__api__/repos/3",
                                              "GET /__api__/sources", "DELETE /__api__/sources/4"}));

  // The first three cases fail on the arguments. The last one passes them and fails in the
  // look-up, using the repository listing still registered from above.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete", "repos", "--name=x"},
       "Delete requires a type of 'repo', 'source', 'git-builder' or 'git-credential'."},
      {{"delete", "repo"}, "To delete please use the --name flag."},
      {{"delete", "git-builder", "--name=b"}, "To delete a git-builder please use the --source flag."},
      {{"delete", "repo", "--name=nope"}, "Unable to locate repo 'nope'."},
  };
  for (const auto& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_TRUE(HasUsage(r));  // usage stays on for every error of delete
  }
  r = Run({"delete", "--name=x"});  // the kind of thing is required by the parser
  EXPECT_EQ(r.status, 1);

  // The earlier 204 route for repository 3 has to go before the same path can answer with an
  // error. The listing is dropped along with it and must be registered again.
  server().SetRoutes({});
  Repos("[" + RepoJson(3, "r") + "]");
  Json("DELETE", "/__api__/repos/3", R"({"code":22,"error":"Source in use by at least one repo."})", 400);
  r = Run({"delete", "repo", "--name=r"});
  EXPECT_EQ(r.err, "Error: Source in use by at least one repo.\n");
}

// A builder must match on both name and source. The source s resolves to id 5, which rules out
// builder 11 (source 4), and the name b rules out builder 12 (named c). Builders 10 and 13 both
// match, so both are deleted, yet a single success line is printed.
TEST_F(CreateEditDelete, DeleteGitBuilder) {
  Sources("{\"Sources\":[" + SourceJson(4, "other", 3) + "," + SourceJson(5, "s", 3) + "]}");
  Json("GET", "/__api__/git-builders",
       R"({"git_builders":[{"id":10,"name":"b","source_id":5},{"id":11,"name":"b","source_id":4},)"
       R"({"id":12,"name":"c","source_id":5},{"id":13,"name":"b","source_id":5}]})");
  NoContent("DELETE", "/__api__/git-builder/10");
  NoContent("DELETE", "/__api__/git-builder/13");
  auto r = Run({"delete", "git-builder", "--name=b", "--source=s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Git-builder 'b' deleted from source 's'.\n");
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"GET /__api__/sources", "GET /__api__/git-builders",
                                      "DELETE /__api__/git-builder/10", "DELETE /__api__/git-builder/13"}));

  r = Run({"delete", "git-builder", "--name=zz", "--source=s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Could not locate git-builder 'zz' for source 's'.\n");
}

TEST_F(CreateEditDelete, DeleteGitCredential) {
  // The name k exists with two types and needs --type to settle which key is meant; solo exists
  // once and can be deleted by name alone.
  const std::string two = R"({"keys":[{"id":1,"name":"k","type":"ssh"},{"id":2,"name":"k","type":"https"},)"
                          R"({"id":3,"name":"solo","type":"https"}]})";
  // `deleted` is the id expected in the DELETE request, or empty when none may be sent. `out` is
  // compared only when `status` is 0, so its empty value in the failing cases checks nothing.
  // `err` is compared every time, which is how the ssh-key case checks its deprecation notice on a
  // successful run.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err, deleted;
  } cases[] = {
      {{"delete", "git-credential", "--name=k"},
       1,
       "",
       "Error: You have two keys with name 'k'. Please specify the key type (https or ssh) with the --type "
       "flag.\n",
       ""},
      {{"delete", "git-credential", "--name=k", "--type=ssh"}, 0, "Git credential 'k' deleted.\n", "", "1"},
      {{"delete", "git-credential", "--name=k", "--type=https"}, 0, "Git credential 'k' deleted.\n", "", "2"},
      {{"delete", "git-credential", "--name=k", "--type=pat"},
       1,
       "",
       "Error: Matched key name 'k', but specified type 'pat' does not match existing key types ('[ssh "
       "https]').\n",
       ""},
      {{"delete", "git-credential", "--name=solo", "--type=ssh"},
       1,
       "",
       "Error: Matched key name 'solo', but specified type 'ssh' does not match existing key type "
       "('https').\n",
       ""},
      {{"delete", "git-credential", "--name=solo"}, 0, "Git credential 'solo' deleted.\n", "", "3"},
      {{"delete", "git-credential", "--name=K"},
       1,
       "",
       "Error: Could not locate git credential with name 'K'.\n",
       ""},
      {{"delete", "ssh-key", "--name=solo"},
       0,
       "Git credential 'solo' deleted.\n",
       "The 'kelvo delete ssh-key' command is deprecated in favor of the 'kelvo delete git-credential' and "
       "may be "
       "removed in a future KELVO version.\n",
       "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    server().SetRoutes({});
    server().ClearRequests();
    Json("GET", "/__api__/git-credentials", two);
    // All three ids can be deleted, so picking the wrong key shows up as a mismatch in the request
    // list below, not as a server error.
    for (const char* id : {"1", "2", "3"}) NoContent("DELETE", std::string("/__api__/git-credentials/") + id);
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_TRUE(HasUsage(r));
    }
    std::vector<std::string> want = {"GET /__api__/git-credentials"};
    // The listing is fetched in every case, even for a type such as pat that no key has, because
    // the error message names the types that were found.
    if (!c.deleted.empty()) want.push_back("DELETE /__api__/git-credentials/" + c.deleted);
    EXPECT_EQ(Sent(), want);
  }
}

}  // namespace
}  // namespace kelvo::testing

// subscribe, unsubscribe, reorder and clear through the real binary.
#include <cstdio>

#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

// Starts each test with two repositories and four sources, so a test adds the routes of the action
// it is about. The request paths and bodies below refer to these ids: repository "r" is 1 and
// "bioc" 2; sources "a", "b", "cran" and "pypi" are 10 to 13.
class Subscriptions : public ReposE2E {
 protected:
  void SetUp() override {
    ReposE2E::SetUp();
    AddListings();
  }
  // Called again by tests that empty the route table with SetRoutes({}), which drops these answers
  // too.
  void AddListings() {
    Repos("[" + RepoJson(1, "r") + "," + RepoJson(2, "bioc", "Bioconductor") + "]");
    Sources("{\"Sources\":[" + SourceJson(10, "a", 0) + "," + SourceJson(11, "b", 3) + "," +
            SourceJson(12, "cran", 1) + "," + SourceJson(13, "pypi", 4) + "]}");
  }
};

TEST_F(Subscriptions, Subscribe) {
  Json("POST", "/__api__/repos/1/append", RepoJson(1, "r", "R", R"("d")"));
  Json("GET", "/__api__/repos/1/sources", "[" + SourceJson(11, "b", 3) + "," + SourceJson(10, "a", 0) + "]");
  auto r = Run({"subscribe", "--source=a", "--repo=r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Repository: r\nSources:\n--b (Git)\n--a (Local)\n");
  // The source is looked up before the repository, and the append request gives the source by
  // name, not by id. The printed listing comes from the last request, in the server's order.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources", "GET /__api__/repos",
                                              R"(POST /__api__/repos/1/append {"source":"a"})",
                                              "GET /__api__/repos/1/sources"}));

  // "cran" is not looked up; JSON prints the full records.
  server().ClearRequests();
  r = Run({"subscribe", "--source=cran", "--repo=r", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(RequestLine(Request(server().Requests(), 0)), "GET /__api__/repos");
  // 20 characters reach to the end of the first id line: 2 for the bracket, 4 for the brace and 14
  // for the id, line ends included.
  EXPECT_EQ(r.out.substr(0, 20), "[\n  {\n    \"id\": 11,\n");
}

TEST_F(Subscriptions, SubscribePrintsNothingForAnEmptyList) {
  Json("POST", "/__api__/repos/1/append", RepoJson(1, "r"));
  // Unlike reorder, which prints its two headings for an empty list, subscribe prints nothing at
  // all.
  Json("GET", "/__api__/repos/1/sources", "[]");
  auto r = Run({"subscribe", "--source=a", "--repo=r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Subscriptions, SubscribeFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool usage;
    // Tells how far a command got. subscribe finds the source first, so a Bioconductor repository
    // is refused after 2 requests; unsubscribe finds the repository first and refuses after 1. "R"
    // is not found because names are matched with their case.
    size_t requests;
  } cases[] = {
      {{"subscribe", "--repo=r"}, "To subscribe use the --source and --repo flags.", true, 0},
      {{"subscribe", "--source=nosuch", "--repo=r"}, "Unable to locate source 'nosuch'.", true, 1},
      {{"subscribe", "--source=a", "--repo=R"}, "Unable to locate repo 'R'.", true, 2},
      {{"subscribe", "--source=a", "--repo=bioc"},
       "Bioconductor repos cannot subscribe to sources.",
       false,
       2},
      {{"unsubscribe", "--source=a", "--repo=bioc"},
       "Bioconductor repos cannot unsubscribe from sources.",
       false,
       1},
      {{"unsubscribe", "--source=a"}, "To unsubscribe use the --source and --repo flags.", true, 0},
      {{"unsubscribe", "--source=zz", "--repo=r"}, "Unable to locate source 'zz'.", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // Clearing before the run keeps the count from adding up over the cases.
    server().ClearRequests();
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(HasUsage(r), c.usage);
    EXPECT_EQ(Sent().size(), c.requests);
  }
}

TEST_F(Subscriptions, ClientComesFirstOnlyForUnsubscribe) {
  // With no server and no socket file, connecting must fail. subscribe still reports its flags, so
  // it checks them first; unsubscribe gets as far as the connection and prints that failure to
  // standard output. With the server up, unsubscribe refuses a missing flag without sending a
  // request.
  server().Stop();
  std::remove(sock_path().c_str());
  auto r = Run({"subscribe"});
  EXPECT_EQ(r.err, "Error: To subscribe use the --source and --repo flags.\n");
  r = Run({"unsubscribe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
      "using the correct configuration?\n");
}

TEST_F(Subscriptions, Unsubscribe) {
  NoContent("DELETE", "/__api__/repos/1/sources/11");
  auto r = Run({"unsubscribe", "--source=b", "--repo=r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Unsubscribed source 'b' from repo 'r'.\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "GET /__api__/sources",
                                              "DELETE /__api__/repos/1/sources/11"}));
  server().SetRoutes({});
  Repos("[" + RepoJson(1, "r") + "]");
  Sources("{\"Sources\":[" + SourceJson(11, "b", 3) + "]}");
  // The server's own error text becomes the message, together with the usage.
  Json("DELETE", "/__api__/repos/1/sources/11", R"({"code":9,"error":"gone"})", 404);
  r = Run({"unsubscribe", "--source=b", "--repo=r"});
  EXPECT_EQ(r.err, "Error: gone\n");
  EXPECT_TRUE(HasUsage(r));
}

TEST_F(Subscriptions, Reorder) {
  NoContent("POST", "/__api__/repos/1/reorder");
  Json("GET", "/__api__/repos/1/sources", "[" + SourceJson(11, "b", 3) + "," + SourceJson(10, "a", 0) + "]");
  // Blanks around a name are dropped and repeated flags add up, giving b, a, cran and so the ids
  // 11, 10, 12. Each name costs its own request for the sources, and "cran" is looked up here,
  // unlike in subscribe. The listing shows what the server answers afterwards: two sources, not
  // the three sent.
  auto r = Run({"reorder", "--repo=r", "--sources= b ,a", "--sources=cran"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Repository: r\nSources:\n--b (Git)\n--a (Local)\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "GET /__api__/sources",
                                              "GET /__api__/sources", "GET /__api__/sources",
                                              R"(POST /__api__/repos/1/reorder {"source_ids":[11,10,12]})",
                                              "GET /__api__/repos/1/sources"}));

  // A JSON null list prints nothing; an empty list prints an empty listing.
  for (auto [body, want] : {std::pair{"null", ""}, std::pair{"[]", "Repository: r\nSources:\n"}}) {
    server().SetRoutes({});
    AddListings();
    NoContent("POST", "/__api__/repos/1/reorder");
    Json("GET", "/__api__/repos/1/sources", body);
    r = Run({"reorder", "--repo=r", "--sources=a,b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }

  r = Run({"reorder", "--repo=r", "--sources=a"});
  EXPECT_EQ(r.err,
            "Error: To reorder subscriptions, use the --repo and --sources flags and include at least two "
            "sources.\n");
  EXPECT_TRUE(HasUsage(r));
  r = Run({"reorder", "--repo=r", "--sources=a,nope"});
  EXPECT_EQ(r.err, "Error: Unable to locate source 'nope'.\n");
  // Split at every comma: quotes are part of the names.
  server().ClearRequests();
  // The value splits into two names, so the minimum is met. The first lookup fails and the second
  // is not made, which leaves one request for the sources.
  r = Run({"reorder", "--repo=r", R"(--sources="a,b")"});
  EXPECT_EQ(r.err, "Error: Unable to locate source '\"a'.\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/repos", "GET /__api__/sources"}));
}

// The full source records, in the order of a Bioconductor repository: newest release first.
TEST_F(Subscriptions, ReorderJson) {
  // Builds a full record as it is printed, where the type stays the number 7. The closing brace
  // has no comma or line end after it, so the cases can join records with their own separator.
  auto record = [](int id, const std::string& name) {
    return "  {\n    \"id\": " + std::to_string(id) + ",\n    \"name\": \"" + name +
           "\",\n    \"created\": \"2021-01-01T00:00:00Z\",\n    \"last_sync\": null,\n    \"type\": 7,\n"
           "    \"version\": \"\",\n    \"tran_create\": null,\n    \"replaced_by\": null,\n    \"order\": "
           "null\n  }";
  };
  // An empty list prints as [], but null prints nothing even in JSON. The requests sent do not
  // depend on the answer.
  struct Case {
    std::string answer, out;
  } cases[] = {
      {"[" + SourceJson(20, "bioc-3.9", 7) + "," + SourceJson(21, "bioc-3.11", 7) + "," +
           SourceJson(22, "bioc-3.10", 7) + "]",
       "[\n" + record(21, "bioc-3.11") + ",\n" + record(22, "bioc-3.10") + ",\n" + record(20, "bioc-3.9") +
           "\n]\n"},
      {"[]", "[]\n"},
      {"null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    server().SetRoutes({});
    server().ClearRequests();
    AddListings();
    NoContent("POST", "/__api__/repos/2/reorder");
    Json("GET", "/__api__/repos/2/sources", c.answer);
    // A Bioconductor repository can be reordered, though subscribe and unsubscribe refuse it.
    EXPECT_TRUE(Printed(Run({"reorder", "--repo=bioc", "--sources=b,a", "-o", "json"}), c.out));
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{"GET /__api__/repos", "GET /__api__/sources", "GET /__api__/sources",
                                        R"(POST /__api__/repos/2/reorder {"source_ids":[11,10]})",
                                        "GET /__api__/repos/2/sources"}));
  }
}

TEST_F(Subscriptions, Clear) {
  // Without --confirm the command explains itself, ends with status 0 and sends nothing.
  auto r = Run({"clear"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "This command will purge all source type metadata. It will also remove all download metrics for these "
      "packages.\nTo complete this action, please use the --confirm flag.\n");
  EXPECT_TRUE(Sent().empty());

  NoContent("POST", "/__api__/sources/12/clear");
  NoContent("POST", "/__api__/sources/13/clear");
  // The success messages have no final line end.
  r = Run({"clear", "--type=CRAN", "--confirm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CRAN source cleared.");
  r = Run({"clear", "--confirm"});  // cran by default
  EXPECT_EQ(r.out, "CRAN source cleared.");
  r = Run({"clear", "--type=PyPI", "--confirm"});
  EXPECT_EQ(r.out, "PyPI source cleared.");
  // Each run looks the source up again: "CRAN" leads to the source "cran" with id 12, "PyPI" to
  // "pypi" with id 13.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /__api__/sources", "POST /__api__/sources/12/clear",
                                              "GET /__api__/sources", "POST /__api__/sources/12/clear",
                                              "GET /__api__/sources", "POST /__api__/sources/13/clear"}));
  // Request 0 is the lookup and 1 the first clear. The header is sent although the request has no
  // body.
  EXPECT_EQ(Request(server().Requests(), 1).Header("Content-Type"), "application/json");

  r = Run({"clear", "--type=bioc", "--confirm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: source type not found, must be one of 'PyPI', or 'CRAN'\n");
  EXPECT_TRUE(HasUsage(r));

  server().SetRoutes({});
  Sources("{\"Sources\":[" + SourceJson(12, "cran", 1) + "]}");
  Json("POST", "/__api__/sources/12/clear", R"({"code":22,"error":"Source in use by at least one repo."})",
       400);
  r = Run({"clear", "--confirm"});
  EXPECT_EQ(r.err, "Error: Source in use by at least one repo.\n");
}

}  // namespace
}  // namespace kelvo::testing

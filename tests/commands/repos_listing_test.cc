// list, list repos, list sources and info through the real binary.
#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

using Listing = ReposE2E;

// The releases come in descending text order, where "3.9" sorts ahead of "3.11" and "3.11" ahead
// of "3.10". A plain string sort, or none at all, could leave them like this, so the expected
// 3.11, 3.10, 3.9 shows that the version parts are compared as numbers.
const std::string kBiocSources = "[" + SourceJson(21, "bioc-3.9", 7) + "," + SourceJson(22, "bioc-3.11", 7) +
                                 "," + SourceJson(23, "bioc-3.10", 7) + "]";

TEST_F(Listing, Everything) {
  // The first two sources belong to a repository below, which leaves "loose" and "bioc-3.11-books"
  // for "No Subscriptions". bioc-3.11 and bioc-3.10 are not in this list yet get printed: the
  // lines under a repository come from that repository's own answer.
  Sources("{\"Sources\":[" + SourceJson(10, "a", 0) + "," + SourceJson(21, "bioc-3.9", 7) + "," +
          SourceJson(30, "loose", 3) + "," + SourceJson(31, "bioc-3.11-books", 5) + "]}");
  // The last argument is raw JSON, hence the quotes inside it. An empty description drops out of
  // the heading together with its dash.
  Repos("[" + RepoJson(1, "main", "R", R"("Main")") + "," + RepoJson(2, "bioc", "Bioconductor", R"("")") +
        "]");
  Json("GET", "/__api__/repos/1/sources", "[" + SourceJson(10, "a", 0) + "]");
  Json("GET", "/__api__/repos/2/sources", kBiocSources);
  for (const char* fmt : {"human", "json"}) {  // always the human form
    auto r = Run({"list", "-o", fmt});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "main - Main - R\n - a (Local)\nbioc - Bioconductor\n - bioc-3.11 (Bioconductor)\n"
              " - bioc-3.10 (Bioconductor)\n - bioc-3.9 (Bioconductor)\nNo Subscriptions\n - loose (Git)\n"
              " - bioc-3.11-books ()\n");
  }
  auto sent = Sent();
  // The loop ran the command twice, so more requests may follow the four compared here. The
  // assertion keeps begin() + 4 from stepping past the end.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{"GET /__api__/sources", "GET /__api__/repos",
                                      "GET /__api__/repos/1/sources", "GET /__api__/repos/2/sources"}));
}

TEST_F(Listing, EverythingSubscribedOrNoRepos) {
  Sources("{\"Sources\":[" + SourceJson(10, "a", 0) + "]}");
  Repos("[" + RepoJson(1, "main") + "]");
  Json("GET", "/__api__/repos/1/sources", "[" + SourceJson(10, "a", 0) + "]");
  auto r = Run({"list"});
  EXPECT_EQ(r.out, "main - R\n - a (Local)\n");

  // An empty table drops the answers for the sources and repositories too, so the next part
  // registers again what it needs.
  server().SetRoutes({});
  Sources("{\"Sources\":[" + SourceJson(10, "a", 0) + "," + SourceJson(11, "b", 6) + "]}");
  Repos("null");
  r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No Subscriptions\n - a (Local)\n - b (CRAN Snapshot)\n");

  server().SetRoutes({});
  Sources("{\"Sources\":[]}");
  Repos("[" + RepoJson(1, "main") + "]");
  // The failure arrives on the third request, when both lists have already been read. Standard
  // output stays empty all the same, so not even the "main - R" heading is written before the
  // repository's sources are in.
  Json("GET", "/__api__/repos/1/sources", R"({"code":0,"error":"An internal failure occurred."})", 500);
  r = Run({"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: An internal failure occurred.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Listing, Repos) {
  Repos("[" + RepoJson(1, "main", "R", R"("Main")") + "," + RepoJson(2, "py", "Python", R"("")") + "," +
        RepoJson(3, "x<y", "R", R"("a & b")") + "]");
  auto r = Run({"list", "repos"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Repositories:\n--main - Main - R\n--py - Python\n--x<y - a & b - R\n");
  r = Run({"list", "repos", "--output-format=JSON"});  // not exactly "json": human
  EXPECT_EQ(r.out.substr(0, 13), "Repositories:");
  r = Run({"list", "repos", "-o", "json"});
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": 1,\n    \"name\": \"main\",\n    \"created\": \"2021-01-01T00:00:00Z\",\n"
            "    \"description\": \"Main\",\n    \"type\": \"R\"\n  },\n  {\n    \"id\": 2,\n    \"name\": "
            "\"py\",\n"
            "    \"created\": \"2021-01-01T00:00:00Z\",\n    \"description\": \"\",\n    \"type\": "
            "\"Python\"\n  },\n"
            "  {\n    \"id\": 3,\n    \"name\": \"x\\u003cy\",\n    \"created\": \"2021-01-01T00:00:00Z\",\n"
            "    \"description\": \"a \\u0026 b\",\n    \"type\": \"R\"\n  }\n]\n");

  // The JSON form keeps an empty list apart from null. A body that is not JSON counts as null,
  // with status 0 and not an error.
  for (auto [body, want] :
       {std::pair{"[]", "[]\n"}, std::pair{"null", "null\n"}, std::pair{"oops", "null\n"}}) {
    server().SetRoutes({});
    Repos(body);
    r = Run({"list", "repos", "-o", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want) << body;
  }
}

TEST_F(Listing, Sources) {
  Sources("{\"Sources\":[" + SourceJson(10, "a", 0) + "," + SourceJson(31, "bioc-3.11-books", 5) + "," +
          SourceJson(12, "c<d", 2) + "]}");
  auto r = Run({"list", "sources"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Sources:\n--a (Local)\n--bioc-3.11-books ()\n--c<d (Curated CRAN)\n");
  r = Run({"list", "sources", "-o", "json"});
  EXPECT_EQ(
      r.out,
      "[\n  {\n    \"id\": 10,\n    \"name\": \"a\",\n    \"type\": \"Local\"\n  },\n  {\n    \"id\": 31,\n"
      "    \"name\": \"bioc-3.11-books\",\n    \"type\": \"\"\n  },\n  {\n    \"id\": 12,\n    \"name\": "
      "\"c\\u003cd\",\n"
      "    \"type\": \"Curated CRAN\"\n  }\n]\n");
  // A null list, a bare array and an object in place of the list all end up as [], whereas "list
  // repos" prints null for a null answer.
  for (const char* body : {R"({"Sources":null})", R"({"Sources":[]})", "[]", "{\"Sources\":{\"a\":1}}"}) {
    server().SetRoutes({});
    Sources(body);
    r = Run({"list", "sources", "-o", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n") << body;
  }
}

// A long list is decoded while it arrives: pieces cut inside elements, names and escapes, with a length or
// chunked, print what the whole answer prints. An error answer is still read as one.
TEST_F(Listing, SourcesArrivingInPieces) {
  std::string body = "{\"Sources\":[";
  // The type runs through 0 to 7, fifty sources of each. The double backslash puts the six
  // characters of a JSON escape into the body, so a cut can fall inside the escape.
  for (int i = 1; i <= 400; ++i)
    body += (i > 1 ? "," : "") + SourceJson(i, "s\\u00e9-" + std::to_string(i), i % 8);
  body += "]}";
  Sources(body);
  auto whole = Run({"list", "sources", "-o", "json"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The later checks compare against this run, so it must itself be right: the last of the 400
  // names has to be there with its escape decoded.
  ASSERT_NE(whole.out.find("\"s\u00e9-400\""), std::string::npos);
  auto whole_human = Run({"list", "sources"});
  for (bool chunked : {false, true}) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < body.size(); at += 997) pieces.push_back(body.substr(at, 997));
    server().SetRoutes({});
    server().AddRoute(Route{.method = "GET",
                            .path = "/__api__/sources",
                            .pieces = pieces,
                            .piece_delay_ms = 1,
                            .chunked = chunked});
    auto r = Run({"list", "sources", "-o", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, whole.out) << "chunked " << chunked;
    r = Run({"list", "sources"});
    EXPECT_EQ(r.out, whole_human.out) << "chunked " << chunked;
  }
  server().SetRoutes({});
  Json("GET", "/__api__/sources", R"({"code":14,"error":"The parameter is invalid."})", 400);
  auto r = Run({"list", "sources", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: The parameter is invalid.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Listing, SourcesOfARepo) {
  Repos("[" + RepoJson(2, "bioc", "Bioconductor") + "," + RepoJson(3, "nulls") + "]");
  Json("GET", "/__api__/repos/2/sources", kBiocSources);
  Json("GET", "/__api__/repos/3/sources", "null");
  auto r = Run({"list", "sources", "--repo=bioc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Repository: bioc\nSources:\n--bioc-3.11 (Bioconductor)\n--bioc-3.10 (Bioconductor)\n--bioc-3.9 "
            "(Bioconductor)\n");
  r = Run({"list", "sources", "--repo=bioc", "-o", "json"});
  EXPECT_EQ(r.out.find("\"name\": \"bioc-3.11\""), 24u) << r.out;
  EXPECT_LT(r.out.find("bioc-3.10"), r.out.find("bioc-3.9"));
  EXPECT_NE(r.out.find("    \"last_sync\": null,\n    \"type\": 7,\n"), std::string::npos) << r.out;

  // A null list prints nothing, not even the repository heading, and is no failure.
  r = Run({"list", "sources", "--repo=nulls"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  r = Run({"list", "sources", "--repo=missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to locate repo 'missing'.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Listing, Info) {
  Repos("[" + RepoJson(1, "main", "R", R"("Main")") + "]");
  Sources("{\"Sources\":[" + SourceJson(10, "a", 4) + "]}");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"info", "--source=a"}, "Source 'a':\n  Type:  PyPI\n"},
      {{"info", "--source=a", "-o", "json"},
       "{\n  \"id\": 10,\n  \"name\": \"a\",\n  \"type\": \"PyPI\"\n}\n"},
      {{"info", "--repo=main"}, "Repository: main - Main - R\n"},
      {{"info", "--repo=main", "-o", "json"},
       "{\n  \"id\": 1,\n  \"name\": \"main\",\n  \"created\": \"2021-01-01T00:00:00Z\",\n  \"description\": "
       "\"Main\",\n"
       "  \"type\": \"R\"\n}\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The cases above have sent requests. Without clearing them, the check after the loop could not
  // show that wrong flag combinations are refused before anything is sent.
  server().ClearRequests();
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"info", "--source=a", "--repo=b"}, "The info command cannot use both the --source and --repo flag."},
      {{"info"}, "The info command requires either the --source or --repo flag."},
  };
  for (const auto& b : bad) {
    auto r = Run(b.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + b.err + "\n");
    EXPECT_TRUE(HasUsage(r));
  }
  EXPECT_TRUE(Sent().empty());
  auto r = Run({"info", "--source=b"});
  EXPECT_EQ(r.err, "Error: Unable to locate source 'b'.\n");
  EXPECT_TRUE(HasUsage(r));  // usage stays on for server-side failures of info too
}

TEST_F(Listing, OddServerAnswersNeverCrash) {
  const char* bodies[] = {
      R"({"Sources":[{"id":-5,"name":null,"type":"git","created":"not a time","order":"1"}]})",
      R"({"Sources":[{"id":18446744073709551616,"name":"\u0000x","type":99999}]})",
      "{\"Sources\":[{\"id\":1,\"name\":\"bad\xff\xfe utf8\"}]}",
      R"({"Sources":[1,"two",null,[]]})",
      "",
  };
  for (const char* body : bodies) {
    server().SetRoutes({});
    Sources(body);
    for (const char* fmt : {"human", "json"}) {
      auto r = Run({"list", "sources", "-o", fmt});
      EXPECT_EQ(r.status, 0) << body << r.err;
    }
  }
  server().SetRoutes({});
  // Each element gives a line, even the bare 7. A name that is not a string prints as nothing, and
  // a type that is lower case, a number or absent prints as R.
  Repos(R"([{"id":1,"name":"r","type":"r"},{"name":{"x":1},"type":2,"description":[1]}, 7])");
  auto r = Run({"list", "repos"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Repositories:\n--r - R\n-- - R\n-- - R\n");

  // Invalid UTF-8 is replaced, as the server's own decoder does, instead of losing the whole answer.
  server().SetRoutes({});
  Repos("[{\"id\":1,\"name\":\"r\xff\",\"type\":\"R\"}]");
  r = Run({"list", "repos"});
  EXPECT_EQ(r.out, "Repositories:\n--r\xef\xbf\xbd - R\n");
}

}  // namespace
}  // namespace kelvo::testing

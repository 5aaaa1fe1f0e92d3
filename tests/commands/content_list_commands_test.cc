// list packages, list cran snapshots, list bioconductor versions, list requirements and ashes through the
// command tree: the exact queries sent, both output forms, the paging hints and the error texts.
#include <gmock/gmock.h>

#include "commands/repos_fixture.h"

namespace kelvo::testing {
namespace {

// Runs the list commands and ashes as complete command lines against a fake server and compares
// their output. Most tests first register the repo and source listings, because the commands turn
// the names on the command line into the ids used in later paths. Query adds an answer tied to one
// query string, so a wrong parameter finds no answer and the test fails. Packages and PackageLines
// build two sides of the same listing, the server's JSON and the expected text. After a Reset the
// listings have to be registered again.
class ContentLists : public ReposE2E {
 protected:
  // The ids show up in the expected paths: --repo=cran leads to /repos/3, --repo=bioc to /repos/4
  // and --source=src to /sources/10. Repo 4 is given the Bioconductor type, which makes --version
  // required for it.
  void StandardRepos() {
    Repos("[" + RepoJson(3, "cran") + "," + RepoJson(4, "bioc", "Bioconductor") + "]");
    Sources("{\"Sources\":[" + SourceJson(10, "src") + "," + SourceJson(11, "cran", 1) + "]}");
  }
  // A GET answered when its query is exactly `query`.
  void Query(const std::string& path, const std::string& query, int status, const std::string& body) {
    server().AddRoute(Route{.method = "GET", .path = path, .query = query, .status = status, .body = body});
  }
};

// Packages(2) holds p1 at version 1.1 and p2 at 1.2, the numbering that PackageLines repeats. The
// source_type, source_id and tran_create members must not reach either output form.
std::string Packages(int n) {
  std::string s = "[";
  for (int i = 1; i <= n; ++i)
    s += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) +
         R"(,"source_type":"R","name":"p)" + std::to_string(i) + R"(","version":"1.)" + std::to_string(i) +
         R"(","source_id":10,"tran_create":2})";
  return s + "]";
}

std::string PackageLines(int n) {
  std::string s = "Packages:\n";
  for (int i = 1; i <= n; ++i) s += "--p" + std::to_string(i) + " (1." + std::to_string(i) + ")\n";
  return s;
}

TEST_F(ContentLists, PackagesChecksItsFlags) {
  auto r = Run({"list", "packages", "--count=0", "--repo=cran"});
  // The last argument of Failed tells whether the usage text is expected with the error. Paging
  // errors keep it; the errors about --repo and --source below do not.
  EXPECT_TRUE(Failed(r, "The --page and --count flags need to be greater than or equal to 1.", true));
  EXPECT_TRUE(r.requests.empty());
  EXPECT_TRUE(Failed(Run({"list", "packages", "--page=-1"}),
                     "The --page and --count flags need to be greater than or equal to 1.", true));
  EXPECT_TRUE(Failed(Run({"list", "packages"}),
                     "The list packages command requires either the --source or --repo flag.", false));
  EXPECT_TRUE(Failed(Run({"list", "packages", "--repo=a", "--source=b"}),
                     "The list packages command cannot use both the --source and --repo flag.", false));
  StandardRepos();
  r = Run({"list", "packages", "--repo=bioc"});
  EXPECT_TRUE(Failed(r, "You must provide a --version for Bioconductor repos.", false));
  // The version rule depends on the repo's type, so the repos are fetched first. The listing being
  // the last request shows that no package query followed.
  EXPECT_EQ(RequestLine(LastRequest()), "GET /__api__/repos");
  EXPECT_TRUE(Failed(Run({"list", "packages", "--repo=CRAN"}), "Unable to locate repo 'CRAN'.", false));
}

TEST_F(ContentLists, PackagesOfASourceWithTheExactQuery) {
  StandardRepos();
  // Parameters are sent sorted by name. In the search text "g g&" the space becomes + and the
  // ampersand %26, so it cannot start a new parameter; a search also adds exact_first=true.
  Query("/__api__/sources/10/packages", "_limit=50&_page=2&exact_first=true&name_like=g+g%26", 200,
        Packages(2));
  Query("/__api__/sources/10/packages", "_limit=100&_page=1", 200, "[]");
  auto r = Run({"list", "packages", "--source=src", "--search=g g&", "--page=2", "--count=50"});
  EXPECT_TRUE(Printed(r, PackageLines(2)));  // paging flags given: no hints
  EXPECT_TRUE(Printed(Run({"list", "packages", "--source=src"}), "Packages:\nNo packages found.\n"));
  EXPECT_TRUE(Printed(Run({"list", "packages", "--source=src", "-o", "json"}), "[]\n"));
  // An answer that is not a list shows as an empty one.
  Reset();
  StandardRepos();
  Query("/__api__/sources/10/packages", "_limit=100&_page=1", 200, "{oops");
  EXPECT_TRUE(Printed(Run({"list", "packages", "--source=src"}), "Packages:\nNo packages found.\n"));
}

TEST_F(ContentLists, PackagesOfARepoWithPagingHint) {
  StandardRepos();
  // One hundred packages fill the default page, which is when the hint about more is due. With
  // --count=100 the query and the answer are the same, but the user chose the paging and gets no
  // hint.
  Query("/__api__/repos/3/packages", "_limit=100&_page=1", 200, Packages(100));
  Query("/__api__/repos/4/packages", "_limit=100&_page=1&bioc_version=3.11", 200, Packages(2));
  auto r = Run({"list", "packages", "--repo=cran"});
  EXPECT_TRUE(
      Printed(r, PackageLines(100) +
                     "Only showing 100 packages, for more packages use the --count and --page flags.\n"));
  EXPECT_TRUE(Printed(Run({"list", "packages", "--repo=cran", "--count=100"}), PackageLines(100)));
  r = Run({"list", "packages", "--repo=bioc", "--version=3.11", "-o", "json"});
  EXPECT_TRUE(Printed(r,
                      "[\n  {\n    \"id\": 1,\n    \"name\": \"p1\",\n    \"version\": \"1.1\"\n  },\n  {\n"
                      "    \"id\": 2,\n    \"name\": \"p2\",\n    \"version\": \"1.2\"\n  }\n]\n"));
  EXPECT_EQ(RequestLine(LastRequest()), "GET /__api__/repos/4/packages?_limit=100&_page=1&bioc_version=3.11");
}

TEST_F(ContentLists, RepoWithoutSourcesGetsAdvice) {
  StandardRepos();
  // Code 23 gets the advice about subscribing added after the server's text. Code 7 below comes
  // with the same status 400 and is shown as it is.
  Query("/__api__/repos/3/packages", "_limit=100&_page=1", 400,
        R"({"code":23,"error":"The repo has no sources."})");
  EXPECT_TRUE(Failed(
      Run({"list", "packages", "--repo=cran"}),
      "The repo has no sources. To list packages for a repo, you must first subscribe to a source", false));
  Reset();
  StandardRepos();
  Query("/__api__/repos/3/packages", "_limit=100&_page=1", 400, R"({"code":7,"error":"Bad paging."})");
  EXPECT_TRUE(Failed(Run({"list", "packages", "--repo=cran"}), "Bad paging.", false));
  Reset();
  StandardRepos();
  // An empty body is an error here, while the broken "{oops" for a source above counted as an
  // empty list.
  Query("/__api__/repos/3/packages", "_limit=100&_page=1", 200, "");
  EXPECT_TRUE(Failed(Run({"list", "packages", "--repo=cran"}), "bad response from server", false));
}

// 23:30 at five hours behind UTC is 04:30 UTC on the following day, so the text form prints
// 2024-01-03. The created date and the local date are both 2024-01-02, so using either by mistake
// would show.
const std::string kTx1 =
    R"({"id":5,"created":"2024-01-02T00:00:00Z","completed":null,"type":1,"tag":"t","source_id":11,"guid":"g5",)"
    R"("packages_added":3,"packages_updated":null,"packages_archived":null,"packages_removed":null,"action":"",)"
    R"("published_from":null,"published_to":"2024-01-02T23:30:00-05:00","result":0})";
const std::string kTx2 =
    R"({"id":6,"created":"2024-01-03T00:00:00Z","completed":null,"type":1,"tag":"","source_id":11,"guid":"g6",)"
    R"("packages_added":null,"packages_updated":null,"packages_archived":null,"packages_removed":null,"action":"",)"
    R"("published_from":null,"published_to":null,"result":0})";

TEST_F(ContentLists, CranSnapshots) {
  StandardRepos();
  Query("/__api__/sources/11/transactions", "_limit=100&_page=1", 200, "[" + kTx1 + "," + kTx2 + "]");
  Query("/__api__/sources/11/transactions", "_limit=5&_page=3", 404,
        R"({"code":4,"error":"result set does not exist"})");
  // The date of the publication time in UTC; without one, the transaction id.
  EXPECT_TRUE(Printed(Run({"list", "cran", "snapshots"}), "2024-01-03\n6\n"));
  auto r = Run({"list", "cran", "snapshots", "-o", "json"});
  EXPECT_EQ(r.status, 0);
  // Parsed values are compared, which ignores the order of members. The next check, on the raw
  // text, pins that id comes first, then created, with two-space indents.
  EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse("[" + kTx1 + "," + kTx2 + "]"));
  EXPECT_THAT(r.out, ::testing::StartsWith("[\n  {\n    \"id\": 5,\n    \"created\""));
  EXPECT_TRUE(Failed(Run({"list", "cran", "snapshots", "--count=5", "--page=3"}),
                     "no snapshots available; you may need to run the sync command.", false));
  EXPECT_TRUE(
      Failed(Run({"list", "cran"}), "The 'list cran' command requires a subcommand of 'snapshots'.", false));
  EXPECT_TRUE(Failed(Run({"list", "cran", "snapshots", "--count=0"}),
                     "The --page and --count flags need to be greater than or equal to 1.", true));
}

TEST_F(ContentLists, BioconductorVersions) {
  server().AddJson("GET", "/__api__/bioc/versions", 200,
                   R"([{"version":"3.11","release":true,"types":["bioc"]},{"version":"3.12","devel":true}])");
  EXPECT_TRUE(
      Printed(Run({"list", "bioconductor", "versions"}), "Available Bioconductor versions:\n3.11\n3.12\n"));
  EXPECT_TRUE(
      Printed(Run({"list", "bioconductor", "versions", "-o", "json"}), "[\n  \"3.11\",\n  \"3.12\"\n]\n"));
  EXPECT_TRUE(Failed(Run({"list", "bioconductor"}),
                     "The 'list bioconductor' command requires a subcommand of 'versions'.", false));
  Reset();
  server().AddJson("GET", "/__api__/bioc/versions", 200, "{not json");
  auto r = Run({"list", "bioconductor", "versions"});  // an answer that does not decode is an error here
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(ContentLists, Requirements) {
  StandardRepos();
  const std::string answer =
      R"({"requirements":[{"name":"xml2","requirements":{"packages":["libxml2-dev"],"install_scripts":["apt-get install -y libxml2-dev",""],)"
      R"("pre_install":[{"command":"apt-get update"},{"script":"setup.sh","command":"echo"}],"post_install":[{"script":"done.sh"}]}},)"
      R"({"name":"only","requirements":{"packages":["x"]}}]})";
  // The flag value is split at the comma without trimming, so " only" is sent as pkgname=+only.
  // Each name is a parameter of its own, in the order given.
  Query("/__api__/repos/3/sysreqs", "distribution=ubuntu&pkgname=xml2&pkgname=+only&release=22.04", 200,
        answer);
  Query("/__api__/repos/4/sysreqs", "all=true&bioc_version=3.11&distribution=redhat&release=8", 200,
        R"({"requirements":[]})");
  auto r = Run({"list", "requirements", "--repo=cran", "--packages=xml2, only", "--distribution=ubuntu",
                "--release=22.04"});
  // Steps print as pre_install, install_scripts, post_install. Within one entry the command goes
  // before the script, so echo precedes setup.sh though the JSON has them the other way round. The
  // empty script prints nothing, and the packages list is not printed, which leaves "only" with a
  // bare heading.
  EXPECT_TRUE(Printed(
      r,
      "# System Requirements\n"
      "\n# xml2 requirements:\napt-get update\necho\nsetup.sh\napt-get install -y libxml2-dev\ndone.sh\n"
      "\n# only requirements:\n"));
  r = Run({"list", "requirements", "--repo=cran", "--packages=xml2, only", "--distribution=ubuntu",
           "--release=22.04", "-o", "json"});
  // The JSON form passes on what the text form leaves out: the packages, the empty script and the
  // order of members in an entry.
  EXPECT_TRUE(Printed(r, R"([
  {
    "name": "xml2",
    "requirements": {
      "packages": [
        "libxml2-dev"
      ],
      "install_scripts": [
        "apt-get install -y libxml2-dev",
        ""
      ],
      "pre_install": [
        {
          "command": "apt-get update"
        },
        {
          "script": "setup.sh",
          "command": "echo"
        }
      ],
      "post_install": [
        {
          "script": "done.sh"
        }
      ]
    }
  },
  {
    "name": "only",
    "requirements": {
      "packages": [
        "x"
      ]
    }
  }
]
)"));
  r = Run({"list", "requirements", "--repo=bioc", "--packages=*", "--distribution=redhat", "--release=8",
           "--version=3.11"});
  EXPECT_TRUE(Printed(r, "# System Requirements\n"));
  EXPECT_EQ(RequestLine(LastRequest()),
            "GET /__api__/repos/4/sysreqs?all=true&bioc_version=3.11&distribution=redhat&release=8");

  // The first missing flag, in a fixed order; then the Bioconductor version.
  struct Case {
    // The second row lacks both --packages and --distribution, and only the first of them is
    // named. The last row has all four flags and gets as far as the repo lookup, which
    // StandardRepos still answers.
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {{"--packages=a"}, "The list requirements command requires the --repo flag."},
      {{"--repo=cran", "--release=8"}, "The list requirements command requires the --packages flag."},
      {{"--repo=cran", "--packages=a"}, "The list requirements command requires the --distribution flag."},
      {{"--repo=cran", "--packages=a", "--distribution=redhat"},
       "The list requirements command requires the --release flag."},
      {{"--repo=bioc", "--packages=a", "--distribution=redhat", "--release=8"},
       "You must provide a --version for Bioconductor repos."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"list", "requirements"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Failed(Run(args), c.error, false)) << c.error;
  }
}

TEST_F(ContentLists, AshesOnlyWhenEnabled) {
  StandardRepos();
  // The slash and the question mark are escaped, so the name stays one path segment and starts no
  // query.
  server().AddJson("GET", "/__api__/repos/3/ashes/my%2Fpkg%3Fx", 200, R"({"b":["2","1"],"a":[]})");
  const Env on{{"VORLAN_PM_CLI_ENABLE_ASHES", "1"}};
  auto r = RunWith({"ashes", "--repo=cran", "--package=my/pkg?x", "-o", "json"}, on);
  // Members are sorted by name, a before b, while the values in a list keep the server's order.
  EXPECT_TRUE(Printed(r, "{\n  \"a\": [],\n  \"b\": [\n    \"2\",\n    \"1\"\n  ]\n}"));  // no final line end
  EXPECT_EQ(RequestLine(LastRequest()), "GET /__api__/repos/3/ashes/my%2Fpkg%3Fx");
  EXPECT_EQ(Run({"ashes", "--repo=cran", "--package=p"}).status, 1);  // not in the tree
  r = RunWith({"ashes", "--repo=nope", "--package=p"}, on);
  EXPECT_TRUE(Failed(r, "Unable to locate repo 'nope'.", true));  // usage stays on
}

}  // namespace
}  // namespace kelvo::testing

// offline, online, hup, evict, cluster nodes|online|offline and config debug logger through the command tree.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "cli/app.h"
#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the commands against the test server. Tests of the cluster commands call UseProvider once
// and then Reset between their cases, so they rely on the configuration file outlasting a Reset.
class ServerCommands : public CommandTest {
 protected:
  // The configuration names this database provider.
  void UseProvider(const std::string& provider) {
    // The file is written whole, so the socket directory has to be repeated for the tool to find
    // the test's server. The quotes keep the trailing blank of the "pgx " case.
    WriteFile("kelvo.gcfg",
              "[Server]\nSockFileDir = " + sock_dir() + "\n[Database]\nProvider = \"" + provider + "\"\n");
  }
};

const std::string kError = R"({"code":14,"error":"The parameter is invalid."})";

// Three nodes in an order that is neither sorted nor sorted by byte value; gamma runs no version.
const std::string kNodes =
    R"([{"id":3,"hostname":"Gamma","ip":"10.0.0.3","heartbeat":null,"mode":"online","version":""},)"
    R"({"id":1,"hostname":"beta","ip":"10.0.0.2","heartbeat":"2024-05-01T10:00:00Z","mode":"offline","version":"2024.04.0"},)"
    R"({"id":2,"hostname":"Alpha","ip":"10.0.0.1","heartbeat":null,"mode":"online","version":"2024.04.0"}])";
// Sorted without regard to case; by byte value Gamma would come before beta. A node without a
// version prints as "-Gamma", with neither version nor mode.
const std::string kNodesHuman =
    "Cluster nodes:\n  Alpha (2024.04.0) - online\n  beta (2024.04.0) - offline\n  -Gamma\n";

TEST_F(ServerCommands, OperationsSendTheirRequestAndPrintTheirLine) {
  // path is what the route matches; sent is the full request with its query, including the
  // defaults timeout=60 and type=normal. In the last case "&" becomes %26, "=" becomes %3D and the
  // blank becomes "+", while the printed line keeps the type as typed.
  struct Case {
    std::vector<std::string> args;
    std::string path, sent, out;
  } cases[] = {
      {{"offline"}, "/__api__/offline", "POST /__api__/offline?timeout=60", "Service is now offline.\n"},
      {{"offline", "--timeout=100"},
       "/__api__/offline",
       "POST /__api__/offline?timeout=100",
       "Service is now offline.\n"},
      {{"online"}, "/__api__/online", "POST /__api__/online", "Service is back online.\n"},
      {{"hup"}, "/__api__/hup", "POST /__api__/hup", "Initiated configuration reload.\n"},
      {{"evict"},
       "/__api__/evict",
       "POST /__api__/evict?type=normal",
       "Initiated persistent storage eviction of type 'normal'.\n"},
      {{"evict", "--type=sweep"},
       "/__api__/evict",
       "POST /__api__/evict?type=sweep",
       "Initiated persistent storage eviction of type 'sweep'.\n"},
      // A type cannot add query parameters; the server's answer decides about an unknown one.
      {{"evict", "--type=sweep&force=1 x"},
       "/__api__/evict",
       "POST /__api__/evict?type=sweep%26force%3D1+x",
       "Initiated persistent storage eviction of type 'sweep&force=1 x'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Reset();
    Answer("POST", c.path, 204);
    auto r = Run(c.args);
    EXPECT_TRUE(Printed(r, c.out));
    EXPECT_EQ(Sent(), std::vector<std::string>{c.sent});
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(Request(r, 0).Header("Content-Type"), "application/json");
    EXPECT_TRUE(Request(r, 0).HasHeader("X-Min-Compat-Version"));
  }
}

TEST_F(ServerCommands, OperationRefusalsPrintTheErrorAndUsage) {
  const std::vector<std::string> commands[] = {{"offline"}, {"online"}, {"hup"}, {"evict", "--type=bogus"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    Reset();
    // The error body supplies the message. The 503 below has no body and gets the tool's own
    // wording.
    Answer("POST", "/__api__/" + args[0], 400, kError);
    EXPECT_TRUE(Failed(Run(args), "The parameter is invalid.", true));
    Reset();
    Answer("POST", "/__api__/" + args[0], 503);
    EXPECT_TRUE(Failed(Run(args),
                       "The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon.", true));
  }
  Reset();
  // A timeout that is not a number is refused before any request; the parser's wording is left
  // open.
  auto r = Run({"offline", "--timeout=soon"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ServerCommands, ClusterCommandsNeedPostgresBeforeConnecting) {
  // No server at all: the gate and the node check come first, the socket afterwards.
  server().Stop();
  std::remove(sock_path().c_str());
  const std::string kGate = "The 'cluster' commands are only available when using a PostgreSQL database.";
  const std::string kNoSocket =
      "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
      "using the correct configuration?\n";
  const std::vector<std::string> commands[] = {
      {"cluster", "nodes"}, {"cluster", "online", "--nodes=a"}, {"cluster", "offline", "--nodes=a"}};
  // The provider has to match exactly: "Postgres" fails by its case, "pgx " by its blank and
  // "postgresql" by its ending. The empty entry must stay first, because it uses the fixture's own
  // configuration and a later UseProvider is not undone.
  for (const char* provider : {"", "sqlite3", "Postgres", "pgx ", "postgresql"}) {
    if (*provider) UseProvider(provider);  // "": the default provider
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(provider) + " " + args[1]);
      EXPECT_TRUE(Failed(Run(args), kGate, true));
    }
  }
  // These two pass the gate, so the run gets as far as the missing socket. That failure is printed
  // to standard output.
  for (const char* provider : {"pgx", "postgres"}) {
    UseProvider(provider);
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(provider) + " " + args[1]);
      auto r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kNoSocket);
    }
    // The server is still down, yet the missing flag is what gets reported: the order is provider,
    // then --nodes, then socket.
    EXPECT_TRUE(Failed(Run({"cluster", "offline"}),
                       "The 'offline' command requires the '--nodes' argument.\nIf you "
                       "wish to take only this node offline, you can use the 'kelvo "
                       "offline' command.",
                       true));
  }
}

TEST_F(ServerCommands, ClusterNodesSortedForPeopleAsSentForPrograms) {
  UseProvider("postgres");
  Answer("GET", "/__api__/nodes", 200, kNodes);
  auto r = Run({"cluster", "nodes"});
  EXPECT_TRUE(Printed(r, kNodesHuman));
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/nodes"});

  // JSON keeps the server's order 3, 1, 2 and every field, with a null heartbeat and an empty
  // version printed as they came.
  EXPECT_TRUE(Printed(Run({"cluster", "nodes", "-o", "json"}),
                      "[\n"
                      "  {\n    \"id\": 3,\n    \"hostname\": \"Gamma\",\n    \"ip\": \"10.0.0.3\",\n    "
                      "\"heartbeat\": null,\n"
                      "    \"mode\": \"online\",\n    \"version\": \"\"\n  },\n"
                      "  {\n    \"id\": 1,\n    \"hostname\": \"beta\",\n    \"ip\": \"10.0.0.2\",\n"
                      "    \"heartbeat\": \"2024-05-01T10:00:00Z\",\n    \"mode\": \"offline\",\n    "
                      "\"version\": \"2024.04.0\"\n  },\n"
                      "  {\n    \"id\": 2,\n    \"hostname\": \"Alpha\",\n    \"ip\": \"10.0.0.1\",\n    "
                      "\"heartbeat\": null,\n"
                      "    \"mode\": \"online\",\n    \"version\": \"2024.04.0\"\n  }\n"
                      "]\n"));

  // The human form prints the same bare heading for both answers; JSON keeps null apart from an
  // empty list.
  struct Case {
    std::string body, human, json;
  } empty[] = {{"[]", "Cluster nodes:\n", "[]\n"}, {"null", "Cluster nodes:\n", "null\n"}};
  for (const auto& c : empty) {
    Reset();
    Answer("GET", "/__api__/nodes", 200, c.body);
    EXPECT_TRUE(Printed(Run({"cluster", "nodes"}), c.human));
    EXPECT_TRUE(Printed(Run({"cluster", "nodes", "-o", "json"}), c.json));
  }

  Reset();
  Answer("GET", "/__api__/nodes", 400, kError);
  EXPECT_TRUE(Failed(Run({"cluster", "nodes"}), "The parameter is invalid.", true));
}

// The configuration's overrides are those of the run's own environment, whatever the process running it
// holds.
TEST_F(ServerCommands, ConfigurationOverridesComeFromTheRunsEnvironment) {
  // There is no UseProvider here. The default provider would be refused, so getting a listing
  // shows that the variable took effect.
  Answer("GET", "/__api__/nodes", 200, kNodes);
  EXPECT_TRUE(
      Printed(RunWith({"cluster", "nodes"}, {{"VORLANPM_DATABASE_PROVIDER", "postgres"}}), kNodesHuman));
  auto moved = RunWith({"cluster", "nodes"}, {{"VORLANPM_DATABASE_PROVIDER", "postgres"},
                                              {"VORLANPM_SERVER_SOCKFILEDIR", tmp() + "/elsewhere"}});
  EXPECT_EQ(moved.status, 1);
  EXPECT_THAT(moved.out, StartsWith("Error: Could not contact the Vorlan Vozezez Uzeduzo server."));
  // The one request came from the first run. The second looked for the socket in a directory
  // without a server and never reached this one.
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/nodes"});
}

TEST_F(ServerCommands, ClusterNodeListOfTheWrongShapeIsAnError) {
  UseProvider("pgx");
  // For "<html>" the reason is empty, so just this prefix is checked and the parser's wording
  // stays open. An object in place of the list is an error, although null is accepted as an empty
  // list.
  const std::string kWhat = "Error: cannot decode the server's node list: ";
  struct Case {
    std::string body, reason;
  } cases[] = {
      {"", "the answer is empty"},
      {"<html>", ""},
      {R"({"nodes":[]})", "cannot decode object into list"},
      {R"(["a"])", "cannot decode string into a cluster node"},
      {R"([{"hostname":5}])", "cannot decode number 5 into a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reset();
    Answer("GET", "/__api__/nodes", 200, c.body);
    auto r = Run({"cluster", "nodes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(kWhat + c.reason));
    EXPECT_THAT(r.out, StartsWith("Usage:"));
    // After a mode change too, where the notice has already been printed.
    Answer("POST", "/__api__/online-cluster", 200);
    // The unreadable node list is still registered, since there is no Reset in between. The mode
    // request itself succeeds with an empty body, so the failure comes from the listing that
    // follows. The notice has no line end, which puts "Usage:" right behind it.
    r = Run({"cluster", "online", "--nodes=a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(kWhat + c.reason));
    EXPECT_THAT(r.out, StartsWith("Notifying 1 nodes to come online...Usage:"));
  }
}

TEST_F(ServerCommands, ClusterModeNoticesShareTheLineWithTheNodes) {
  UseProvider("postgres");
  // A timeout of 30 is sent unless --timeout is given, and names go out in the order typed. A
  // server that timed out adds a sentence to the notice, but the nodes are still listed. In the
  // last case the doubled quotes of CSV stand for one quote each, which JSON then escapes with a
  // backslash.
  struct Case {
    std::vector<std::string> args;
    std::string answer, sent, out;
  } cases[] = {
      {{"cluster", "online", "--nodes=beta,Alpha"},
       R"({"timed_out":false})",
       R"(POST /__api__/online-cluster {"timeout":30,"nodes":["beta","Alpha"]})",
       "Notifying 2 nodes to come online..." + kNodesHuman},
      {{"cluster", "offline", "--nodes=beta", "--timeout=5"},
       R"({"timed_out":true})",
       R"(POST /__api__/offline-cluster {"timeout":5,"nodes":["beta"]})",
       "Notifying 1 nodes to go offline...Timed out waiting for node state to change." + kNodesHuman},
      // Repeated flags add up; an answer without a body did not time out.
      {{"cluster", "offline", "--nodes=a,b", "--nodes", "c"},
       "",
       R"(POST /__api__/offline-cluster {"timeout":30,"nodes":["a","b","c"]})",
       "Notifying 3 nodes to go offline..." + kNodesHuman},
      // A value is read as CSV: quotes keep a comma inside a name.
      {{"cluster", "online", R"(--nodes="x,y",z)", R"(--nodes="say ""hi""")"},
       "",
       R"(POST /__api__/online-cluster {"timeout":30,"nodes":["x,y","z","say \"hi\""]})",
       "Notifying 3 nodes to come online..." + kNodesHuman},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Reset();
    Answer("POST", c.args[1] == "online" ? "/__api__/online-cluster" : "/__api__/offline-cluster", 200,
           c.answer);
    Answer("GET", "/__api__/nodes", 200, kNodes);
    EXPECT_TRUE(Printed(Run(c.args), c.out));
    EXPECT_EQ(Sent(), (std::vector<std::string>{c.sent, "GET /__api__/nodes"}));
  }

  // The JSON list follows the notice on the same line too, in the server's order.
  Reset();
  Answer("POST", "/__api__/online-cluster", 200, R"({"timed_out":true})");
  Answer("GET", "/__api__/nodes", 200, R"([{"id":1,"hostname":"b"},{"id":2,"hostname":"a"}])");
  auto r = Run({"cluster", "online", "--nodes=a", "-o", "json"});
  EXPECT_THAT(r.out,
              StartsWith("Notifying 1 nodes to come online...Timed out waiting for node state to change.[\n"
                         "  {\n    \"id\": 1,\n    \"hostname\": \"b\","));

  // Refusals, and answers that cannot be read, end the command after the notice.
  struct Bad {
    int status;
    std::string body, err;
  } bad[] = {
      {400, kError, "The parameter is invalid."},
      {200, R"({"timed_out":"yes"})", "cannot decode string into a bool"},
      {200, "[true]", "cannot decode array into a mode request result"},
  };
  // A failed mode request ends the command: one request is sent and the node list is not fetched.
  // Unlike with a broken node list, the error has no prefix that says what was being read.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    Reset();
    Answer("POST", "/__api__/online-cluster", b.status, b.body);
    r = Run({"cluster", "online", "--nodes=a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + b.err + "\n");
    EXPECT_THAT(r.out, StartsWith("Notifying 1 nodes to come online...Usage:"));
    EXPECT_EQ(Sent().size(), 1u);
  }

  // No names, or only empty ones: refused before anything is sent.
  Reset();
  // "--nodes=" gives an empty value, which leaves no names and is treated like a missing flag. The
  // two messages differ just in the name of the mode.
  for (const char* mode : {"online", "offline"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cluster", mode}, std::vector<std::string>{"cluster", mode, "--nodes="}}) {
      std::string m = mode;
      EXPECT_TRUE(Failed(
          Run(args),
          "The '" + m + "' command requires the '--nodes' argument.\nIf you wish to take only this node " +
              m + ", you can use the 'kelvo " + m + "' command.",
          true));
    }
  }
  EXPECT_TRUE(Sent().empty());

  // A value that is not CSV is refused by the parser.
  EXPECT_TRUE(Failed(Run({"cluster", "online", R"(--nodes=a,"b)"}),
                     R"(invalid argument "a,\"b" for "--nodes" flag: parse error on line 1, column 5: )"
                     R"(extraneous or missing " in quoted-field)",
                     true));
  // The refused value has four characters, so column 5 in the message is the place just past its
  // end, where the closing quote was still missing.
  EXPECT_TRUE(Sent().empty());
}

// A stream that keeps what has been flushed apart from what is only written, for a server thread to look at.
class FlushRecorder : public std::stringbuf {
 public:
  // Returns a copy made under the lock, so the server thread holds no reference to text that a
  // later flush replaces.
  std::string Flushed() {
    std::lock_guard lock(mu_);
    return flushed_;
  }

 protected:
  // Runs when the stream is flushed. str() is everything written so far, so flushed_ is replaced,
  // not extended. Text written after the last flush does not show in Flushed(). The 0 tells the
  // stream that the flush worked.
  int sync() override {
    std::lock_guard lock(mu_);
    flushed_ = str();
    return 0;
  }

 private:
  // Guards flushed_, which the command's thread writes and the handler's thread reads. The handler
  // does not touch the stream's own buffer.
  std::mutex mu_;
  std::string flushed_;
};

TEST_F(ServerCommands, ClusterModeNoticeShowsWhileTheServerWaits) {
  UseProvider("postgres");
  Run({"cluster"});  // prepares the process as the entry routine does
  FlushRecorder buf;
  std::ostream out(&buf);
  std::ostringstream err;
  std::istringstream in;
  std::string seen;
  // The handler runs while the command waits for the answer, so it sees what had been flushed by
  // then. If the notice were written without a flush, seen would be empty. The lambda holds
  // references to buf and seen, which have to live until cli::Run returns.
  server().AddRoute(Route{
      .method = "POST", .path = "/__api__/offline-cluster", .handler = [&](const RecordedRequest&, int) {
        seen = buf.Flushed();
        return Reply{.status = 200, .body = R"({"timed_out":false})"};
      }});
  Answer("GET", "/__api__/nodes", 200, "[]");
  Env env = EnvWith({});
  // The context is built by hand so that the output goes to buf while the command is still
  // running, where the handler can look at it.
  cli::Context ctx(out, err, in, -1, {},
                   cli::Environment(std::map<std::string, std::string>(env.begin(), env.end())));
  EXPECT_EQ(cli::Run(ctx, {"cluster", "offline", "--nodes=n1"}), 0) << err.str();
  EXPECT_EQ(seen, "Notifying 1 nodes to go offline...");
}

TEST_F(ServerCommands, ServerThatNeverAnswersEndsAtTheRequestLimit) {
  UseProvider("postgres");
  request_limit = std::chrono::milliseconds(300);  // instead of ten minutes
  // These routes take a request and hold the answer back. They cover the first request of each
  // command below; "cluster online" hangs at its mode request, after the notice, and never gets to
  // ask for the nodes.
  for (auto [method, path] :
       {std::pair{"POST", "/__api__/offline"}, std::pair{"GET", "/__api__/nodes"},
        std::pair{"POST", "/__api__/online-cluster"}, std::pair{"POST", "/__api__/config/debug/logger"}})
    server().AddRoute(Route{.method = method, .path = path, .hang = true});
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
  } cases[] = {
      {{"offline"}, "Usage:"},
      {{"cluster", "nodes"}, "Usage:"},
      {{"cluster", "online", "--nodes=a"}, "Notifying 1 nodes to come online...Usage:"},
      {{"config", "debug", "logger", "show"}, "Usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // steady_clock is not moved by changes of the system time. The bound of 10 seconds leaves room
    // for a slow machine, yet is far below ten minutes, so the check fails if the 300 ms limit is
    // not applied.
    auto start = std::chrono::steady_clock::now();
    auto r = Run(c.args);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_THAT(r.err, HasSubstr("timed out"));
    EXPECT_THAT(r.out, StartsWith(c.out_start));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST_F(ServerCommands, DebugRegionsShow) {
  // The keys are unsorted. They print in byte order, which puts "Zed" before the lower-case names;
  // node names, in contrast, sort without regard to case.
  const std::string kState = R"({"sync":true,"storage":false,"queue":true,"Zed":true,"git":false})";
  // Without names, the human form lists disabled regions when --show-disabled is given. With "sync
  // nope sync git" it prints sync once as enabled, then git and nope as disabled. The JSON form
  // includes disabled regions with or without the flag. --show-disabled takes no value, so the
  // "nope" behind it is a name.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "Enabled log regions:\n  - Zed\n  - queue\n  - sync\n"},
      {{"--show-disabled"},
       "Enabled log regions:\n  - Zed\n  - queue\n  - sync\nDisabled log regions:\n  - git\n"
       "  - storage\n"},
      // Named regions only, each once; one the server does not know is disabled. Disabled ones always show.
      {{"sync", "nope", "sync", "git"},
       "Enabled log regions:\n  - sync\nDisabled log regions:\n  - git\n  - nope\n"},
      {{"-o", "json"},
       "{\n  \"Zed\": true,\n  \"git\": false,\n  \"queue\": true,\n  \"storage\": false,\n  \"sync\": "
       "true\n}\n"},
      {{"-o", "json", "--show-disabled", "nope", "sync"}, "{\n  \"nope\": false,\n  \"sync\": true\n}\n"},
  };
  Answer("POST", "/__api__/config/debug/logger", 200, kState);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"config", "debug", "logger", "show"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.out);
    server().ClearRequests();
    EXPECT_TRUE(Printed(Run(args), c.out));
    // Names are never sent; the filter is the tool's.
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          R"(POST /__api__/config/debug/logger {"action":"show","regions":null})"});
  }

  Reset();
  // With no regions at all, the human form still prints its headings and JSON prints an empty
  // object.
  Answer("POST", "/__api__/config/debug/logger", 200, "{}");
  EXPECT_TRUE(Printed(Run({"config", "debug", "logger", "show", "-o", "json"}), "{}\n"));
  EXPECT_TRUE(Printed(Run({"config", "debug", "logger", "show", "--show-disabled"}),
                      "Enabled log regions:\nDisabled log regions:\n"));
}

TEST_F(ServerCommands, DebugRegionsSwitch) {
  Answer("POST", "/__api__/config/debug/logger", 200, R"({"sync":true})");
  for (const char* action : {"activate", "deactivate"}) {
    server().ClearRequests();
    // Success prints nothing, although the server answers with the state of the regions. Names go
    // out as typed, in their order and case.
    EXPECT_TRUE(Printed(Run({"config", "debug", "logger", action, "sync", "Storage", "no-such-region"}), ""));
    EXPECT_EQ(Sent(),
              std::vector<std::string>{std::string("POST /__api__/config/debug/logger {\"action\":\"") +
                                       action + R"(","regions":["sync","Storage","no-such-region"]})"});
    // At least one name; nothing is sent without.
    server().ClearRequests();
    auto r = Run({"config", "debug", "logger", action});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_TRUE(Sent().empty());
  }

  // The server decides about names; its refusal is the command's error.
  Reset();
  Answer("POST", "/__api__/config/debug/logger", 400, kError);
  EXPECT_TRUE(
      Failed(Run({"config", "debug", "logger", "activate", "bogus"}), "The parameter is invalid.", true));
  // show uses the same route, so the refusal registered above answers it as well.
  EXPECT_TRUE(Failed(Run({"config", "debug", "logger", "show"}), "The parameter is invalid.", true));
}

}  // namespace
}  // namespace kelvo::testing

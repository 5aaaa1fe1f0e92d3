// Repository, source and git listing/deletion operations against the scripted test server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "client/kelvo_client.h"
#include "expect_result.h"
#include "server/test_kit.h"
#include "server/test_server.h"

namespace kelvo::client {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

using kelvo::testing::Route;
using kelvo::testing::TestServer;

// Each test gets a server of its own on a Unix socket in a fresh temporary directory. The server()
// override is how the ServerKit base reaches it, and Client() builds clients that connect to the
// same socket path.
class ReposOpsTest : public ::testing::Test, public kelvo::testing::ServerKit {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a string literal.
    char tmpl[] = "/tmp/kelvo-repos-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start. TearDown still runs and removes the directory.
    ASSERT_TRUE(server_.StartUnix(dir_ + "/s.sock")) << server_.error();
  }
  void TearDown() override {
    // The server goes first, because its socket lies in the directory that is removed next.
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  // Every call builds a new transport, so two clients share no connection. The ten-second default
  // only keeps a broken exchange from stalling the run; a test about time limits passes its own
  // value.
  KelvoClient Client(std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10)) {
    TransportOptions o;
    o.version = "2026.1.2-3";
    o.unix_socket = dir_ + "/s.sock";
    o.timeout = timeout;
    KelvoClient::Fields f;
    f.scheme = "http";
    // The host is only a placeholder for the URL: the connection goes to o.unix_socket, whatever
    // name stands here.
    f.host = "unix";
    f.version = o.version;
    f.transport = NewDefaultClient(o);
    return KelvoClient(std::move(f));
  }
  kelvo::testing::TestServer& server() override { return server_; }
  // The one request sent.
  testing::RecordedRequest Only() {
    // The count is checked with EXPECT because ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return testing::Request(reqs, 0);
  }

  std::string dir_;
  TestServer server_;
};

// Drops the value of a result and keeps its error, so that calls with different result types fit
// the one function type of the table below.
template <class T>
Result<void> Void(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

TEST_F(ReposOpsTest, RequestsSent) {
  struct Case {
    const char* name;
    std::function<Result<void>(KelvoClient&)> call;
    // Query parameters are expected in key order, so page 2 and limit 100 give
    // "_limit=100&_page=2". Numbers that are not positive are left out: page -1 with limit 3 gives
    // "_limit=3", and two zeros give an empty query.
    std::string method, path, query, body;  // body: exact JSON text, "" for none
    // The status the server answers with, which must be the one the operation expects: 200 in the
    // rows whose result goes through Void, 204 in the rows without a result value.
    int status;
  } cases[] = {
      {"RepoCreate", [](KelvoClient& c) { return Void(c.RepoCreate("r \"1\"", "d<>&", {2})); }, "POST",
       "/__api__/repos", "",
       R"({"name":"r \"1\"","description":"d\u003c\u003e\u0026","type":"Bioconductor"})", 200},
      {"RepoDelete", [](KelvoClient& c) { return c.RepoDelete(7); }, "DELETE", "/__api__/repos/7", "", "",
       204},
      {"RepoEdit", [](KelvoClient& c) { return c.RepoEdit(7, "new", ""); }, "POST", "/__api__/repos/7/edit",
       "", R"({"name":"new","description":"","type":"R"})", 204},
      {"RepoAppendSource", [](KelvoClient& c) { return Void(c.RepoAppendSource(7, "s é")); }, "POST",
       "/__api__/repos/7/append", "", R"({"source":"s é"})", 200},
      {"RepoRemoveSource", [](KelvoClient& c) { return c.RepoRemoveSource(7, 9); }, "DELETE",
       "/__api__/repos/7/sources/9", "", "", 204},
      {"RepoReorderSources",
       [](KelvoClient& c) {
         // The last id is 2^64-1, the largest 64-bit unsigned value. A detour through a signed
         // integer would turn it into -1, and one through a double would round it up to 2^64. The
         // ids must also keep the caller's order, since that order is the request.
         return c.RepoReorderSources(7, {3, 1, 18446744073709551615u});
       },
       "POST", "/__api__/repos/7/reorder", "", R"({"source_ids":[3,1,18446744073709551615]})", 204},
      {"RepoSourceList", [](KelvoClient& c) { return Void(c.RepoSourceList(7)); }, "GET",
       "/__api__/repos/7/sources", "", "", 200},
      {"SourceCreate", [](KelvoClient& c) { return Void(c.SourceCreate("cs", {6}, "2020-07-09")); }, "POST",
       "/__api__/sources", "",
       std::string(
           R"({"id":0,"name":"cs","created":"0001-01-01T00:00:00Z","last_sync":null,"type":6,"version":"",)") +
           R"("tran_create":null,"replaced_by":null,"order":null,"pin":"2020-07-09"})",
       200},
      {"SourceCreateBioc", [](KelvoClient& c) { return Void(c.SourceCreateBioc("3.11")); }, "POST",
       "/__api__/sources", "",
       R"({"id":0,"name":"","created":"0001-01-01T00:00:00Z","last_sync":null,"type":7,"version":"","tran_create":null,"replaced_by":null,"order":null,"bioc_version":"3.11"})",
       200},
      {"SourceRename", [](KelvoClient& c) { return c.SourceRename(4, "n/../x"); }, "POST",
       "/__api__/sources/4", "",
       R"({"id":0,"name":"n/../x","created":"0001-01-01T00:00:00Z","last_sync":null,"type":0,"version":"","tran_create":null,"replaced_by":null,"order":null})",
       204},
      {"SourceDelete", [](KelvoClient& c) { return c.SourceDelete(4); }, "DELETE", "/__api__/sources/4", "",
       "", 204},
      {"SourceClear", [](KelvoClient& c) { return c.SourceClear(4); }, "POST", "/__api__/sources/4/clear", "",
       "", 204},
      {"SourceTransactionList none", [](KelvoClient& c) { return Void(c.SourceTransactionList(5, 0, 0)); },
       "GET", "/__api__/sources/5/transactions", "", "", 200},
      {"SourceTransactionList both", [](KelvoClient& c) { return Void(c.SourceTransactionList(5, 2, 100)); },
       "GET", "/__api__/sources/5/transactions", "_limit=100&_page=2", "", 200},
      {"SourceTransactionList negative",
       [](KelvoClient& c) { return Void(c.SourceTransactionList(5, -1, 3)); }, "GET",
       "/__api__/sources/5/transactions", "_limit=3", "", 200},
      {"GitBuilderList", [](KelvoClient& c) { return Void(c.GitBuilderList()); }, "GET",
       "/__api__/git-builders", "", "", 200},
      {"GitBuilderDelete", [](KelvoClient& c) { return c.GitBuilderDelete(11); }, "DELETE",
       "/__api__/git-builder/11", "", "", 204},
      {"GitCredentialList", [](KelvoClient& c) { return Void(c.GitCredentialList()); }, "GET",
       "/__api__/git-credentials", "", "", 200},
      {"GitCredentialDelete", [](KelvoClient& c) { return c.GitCredentialDelete(12); }, "DELETE",
       "/__api__/git-credentials/12", "", "", 204},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both the routes and the recorded requests makes the count in Only() apply to this
    // row alone.
    server_.SetRoutes({});
    server_.ClearRequests();
    // Each 200 row is answered with an empty object, even where the call wants a list. The call
    // must still succeed, so the table checks requests and leaves decoding to the tests below.
    Answer(c.method, c.path, c.status, c.status == 200 ? "{}" : "");
    // The client needs a name of its own because the row's function takes a non-const reference,
    // which cannot bind to a temporary.
    auto client = Client();
    auto r = c.call(client);
    ASSERT_TRUE(r) << r.error().message;
    auto req = Only();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("X-Min-Compat-Version"), "2026.1.2-3");
    // The content type goes with the method and not with the body: SourceClear sends an empty POST
    // and is still expected to announce JSON.
    bool json_body = c.method == "POST";
    EXPECT_EQ(req.Header("Content-Type"), json_body ? "application/json" : "");
    // Client() fills in no credentials, so the header must be absent altogether, not merely empty.
    EXPECT_FALSE(req.HasHeader("Authorization"));
  }
}

// Without page and limit the request target still ends in a bare question mark. The parsed query
// is empty either way, so this can only be seen in the raw request line.
TEST_F(ReposOpsTest, TransactionListKeepsTheQuestionMark) {
  server_.AddRoute(
      Route{.method = "GET", .path = "/__api__/sources/5/transactions", .query = "", .body = "[]"});
  auto c = Client();
  auto r = c.SourceTransactionList(5, 0, 0);
  ASSERT_TRUE(r) << r.error().message;
  // There are two layers to check: the result says whether the call worked, the optional inside it
  // whether the answer held a list. An empty array is a list that is present.
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(server_.RequestLines(), std::vector<std::string>{"GET /__api__/sources/5/transactions?"});
}

TEST_F(ReposOpsTest, LookUpsByNameAreExactAndTakeTheFirstMatch) {
  // The two lists differ in shape: repos come as a bare array, sources inside an object under
  // "Sources". Both hold a duplicated name, so the order of the list decides which record is
  // found.
  Answer("GET", "/__api__/repos", 200, R"([{"id":1,"name":"cran"},{"id":2,"name":"r"},{"id":3,"name":"r"}])");
  Answer("GET", "/__api__/sources", 200,
         R"({"Sources":[{"id":4,"name":"a b"},{"id":5,"name":"dup"},{"id":6,"name":"dup"}]})");
  auto c = Client();
  auto repo = c.RepoGetByName("CRAN");
  // Only the case differs from the listed "cran", and that is enough for a miss. A miss is an
  // error that quotes the name as it was asked for.
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message, "Unable to locate repo 'CRAN'.");
  // Records 2 and 3 are both called "r"; the earlier one wins.
  EXPECT_EQ(ValueOf(c.RepoGetByName("r")).Id, 2u);
  EXPECT_EQ(ValueOf(c.SourceGetByName("dup")).Id, 5u);
  EXPECT_EQ(ValueOf(c.SourceGetByName("a b")).Id, 4u);
  auto src = c.SourceGetByName("Dup");
  ASSERT_FALSE(src);
  EXPECT_EQ(src.error().message, "Unable to locate source 'Dup'.");
}

// The source list record by record: every record in order from an answer in pieces; a stop ends an answer
// that would never end, after one request; a server error stays an error.
TEST_F(ReposOpsTest, SourcesRecordByRecord) {
  // The cuts fall inside a string value ("a " and "b") and inside a member name ("na" and "me"),
  // so the decoder has to carry a half-read token over from one piece to the next.
  server_.AddRoute(Route{
      .method = "GET",
      .path = "/__api__/sources",
      .pieces = {R"({"Sources":[{"id":4,"name":"a )", R"(b","type":1},null,{"id":6,"na)", R"(me":"c"}]})"}});
  auto c = Client();
  std::vector<std::string> names;
  auto r = c.ScanSources<records::SourceListing>([&](records::SourceListing& s) {
    names.push_back(std::to_string(s.Id) + ":" + std::string(s.Name));
    // Returning true asks for the next record.
    return true;
  });
  ASSERT_TRUE(r) << r.error().message;
  // A pass over the complete list sets listed and decoded and leaves stopped false, since the
  // callback never ended it.
  EXPECT_TRUE(r->listed);
  EXPECT_FALSE(r->stopped);
  EXPECT_TRUE(r->decoded);
  // The null entry is not skipped: it arrives as a record with zero values, hence "0:" between the
  // two real sources.
  EXPECT_EQ(names, (std::vector<std::string>{"4:a b", "0:", "6:c"}));

  server_.SetRoutes({});
  server_.ClearRequests();
  int n = 0;
  // The lambda counts in its own copy of n, which is why it is mutable. The first call yields the
  // opening of the object and record 1, each later call a comma and the next record. The closing
  // brackets never come, so only the callback can end the scan.
  server_.AddRoute(Route{.method = "GET", .path = "/__api__/sources", .body_generator = [n]() mutable {
                           ++n;
                           return std::string(n > 1 ? "," : R"({"Sources":[)") + R"({"id":)" +
                                  std::to_string(n) + R"(,"name":"s"})";
                         }});
  std::vector<uint64_t> ids;
  auto stopped = c.ScanSources<records::SourceRecord>([&](records::SourceRecord& s) {
    ids.push_back(s.Id);
    // The record that makes the callback return false has already been delivered, so id 3 still
    // appears in the list of ids.
    return s.Id < 3;
  });
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_TRUE(stopped->listed && stopped->stopped);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
  // The log was cleared before this scan, so a single line shows that the records came from one
  // request and not from several.
  EXPECT_EQ(server_.RequestLines(), std::vector<std::string>{"GET /__api__/sources"});

  server_.SetRoutes({});
  Answer("GET", "/__api__/sources", 500, R"({"error":"broken"})");
  // The callback accepts everything, so the failure can only come from the status of the answer.
  auto failed = c.ScanSources<records::SourceListing>([](records::SourceListing&) { return true; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "broken");
}

// A look-up by name keeps only its match and reads no further: against a list that never ends it returns
// once the name has passed, after one request.
TEST_F(ReposOpsTest, LookUpByNameStopsAtItsMatchInAnEndlessList) {
  int n = 0;
  // Id and name carry the same number, so the record that is found can be checked against the name
  // that was asked for.
  server_.AddRoute(Route{.method = "GET", .path = "/__api__/sources", .body_generator = [n]() mutable {
                           ++n;
                           return std::string(n > 1 ? "," : R"({"Sources":[)") + R"({"id":)" +
                                  std::to_string(n) + R"(,"name":"s)" + std::to_string(n) + R"(","type":1})";
                         }});
  auto c = Client();
  // The match is the 5000th record, roughly 178 KB into the answer, so the look-up has to work
  // through a long stretch of other records before it may stop.
  auto found = c.SourceGetByName("s5000");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->Id, 5000u);
  EXPECT_EQ(found->Name, "s5000");
  EXPECT_EQ(server_.RequestLines(), std::vector<std::string>{"GET /__api__/sources"});
}

// An answer with the right status never makes a listing fail. What cannot be read is left out, and
// the caller sees a missing list or zero values.
TEST_F(ReposOpsTest, SuccessBodiesAreReadLeniently) {
  // list_present is about the optional list and count about its length, so a missing list is not
  // confused with an empty one. The row with the lower-case "sources" shows that the case of the
  // member name does not matter, and that null and 3 still count as entries, which makes three.
  struct Case {
    const char* body;
    bool list_present;
    size_t count;
  } cases[] = {
      {"not json", false, 0},
      {"null", false, 0},
      {"{\"Sources\": null}", false, 0},
      {"{\"sources\": [{\"id\": 1, \"name\": \"a\", \"type\": \"x\"}, null, 3]}", true, 3},
      {"{\"Sources\": [{\"id\": 1e30, \"name\": \"\\ud800\"}]}", true, 1},  // odd members keep zero values
      {"{\"Sources\": [{\"id\": 1}, {\"id\": 2}", false, 0},                // cut short: nothing
      {"{\"Sources\": {}}", false, 0},
      {"[1,2]", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.SetRoutes({});
    Answer("GET", "/__api__/sources", 200, c.body);
    auto client = Client();
    auto r = client.SourceList();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Sources.has_value(), c.list_present);
    // The length is compared only when there is a list, because reading an empty optional is
    // undefined.
    if (r->Sources) {
      EXPECT_EQ(r->Sources->size(), c.count);
    }
  }
  server_.SetRoutes({});
  // Every member here has an unfitting value, yet the record itself stays in the list. The id -1
  // does not fit an unsigned number and reads as 0, the type reads as value 1, and the number 5
  // leaves the description marked as not valid.
  Answer("GET", "/__api__/repos", 200, R"([{"id": -1, "name": ["x"], "type": "python", "description": 5}])");
  auto client = Client();
  auto repos = client.RepoList();
  ASSERT_TRUE(repos && repos->has_value());
  ASSERT_EQ((*repos)->size(), 1u);
  EXPECT_EQ((**repos)[0].Id, 0u);
  EXPECT_EQ((**repos)[0].Type.value, 1);
  EXPECT_FALSE((**repos)[0].Description.Valid);
}

TEST_F(ReposOpsTest, ServerErrorsPassThrough) {
  Answer("GET", "/__api__/repos", 404, R"({"code":4,"error":"The requested object does not exist."})");
  Answer("DELETE", "/__api__/repos/1", 400, "");
  Answer("DELETE", "/__api__/sources/1", 503, R"({"error":"ignored"})");
  Answer("GET", "/__api__/git-credentials", 500, "<html>");
  auto c = Client();
  // The look-up fetches the list first, and when that fails it reports the server's own text and
  // not "Unable to locate repo".
  EXPECT_EQ(FailureOf(c.RepoGetByName("x")).message, "The requested object does not exist.");
  // The answer has no body to quote, so the message is built from the expected and the received
  // status.
  EXPECT_EQ(FailureOf(c.RepoDelete(1)).message, "Error: expected status 204, instead received 400");
  // For 503 a fixed sentence takes the place of the error text in the body.
  EXPECT_EQ(FailureOf(c.SourceDelete(1)).message,
            "The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon.");
  // The body is not JSON, so the test asks only for a failure and does not pin its wording.
  EXPECT_FALSE(c.GitCredentialList());
  // A success status other than the expected one is a failure too.
  server_.SetRoutes({});
  Answer("DELETE", "/__api__/git-builder/2", 200, "");
  EXPECT_EQ(FailureOf(c.GitBuilderDelete(2)).message, "Error: expected status 204, instead received 200");
}

// Both routes answer after 600 ms while the client's limit is 200 ms. The delete must therefore
// fail, which proves that the limit is in force, and the clear must succeed on the same client.
TEST_F(ReposOpsTest, SourceClearIsNotBoundByTheClientLimit) {
  server_.AddRoute(
      Route{.method = "POST", .path = "/__api__/sources/4/clear", .status = 204, .delay_ms = 600});
  server_.AddRoute(Route{.method = "DELETE", .path = "/__api__/sources/4", .status = 204, .delay_ms = 600});
  auto c = Client(std::chrono::milliseconds(200));
  EXPECT_FALSE(c.SourceDelete(4));  // the ordinary limit applies here
  auto r = c.SourceClear(4);
  EXPECT_TRUE(r) << r.error().message;
}

TEST_F(ReposOpsTest, GitListsDecode) {
  // The member names are mixed in style, "source_id" next to "SourceName", and have to be matched
  // as they are. Trigger type 1 must come out as "tags".
  Answer(
      "GET", "/__api__/git-builders", 200,
      R"({"git_builders":[{"id":1,"name":"b","source_id":2,"SourceName":"s","CredentialName":"k","url":"u",)"
      R"("ref":"main","subdir":"d","build_trigger_type":1,"git_credential_id":null}]})");
  Answer("GET", "/__api__/git-credentials", 200, R"({"keys":[{"id":3,"name":"k","type":"ssh"}]})");
  auto c = Client();
  auto b = c.GitBuilderList();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->GitBuilders.size(), 1u);
  EXPECT_EQ(b->GitBuilders[0].SourceName, "s");
  EXPECT_EQ(b->GitBuilders[0].TriggerType.String(), "tags");
  auto k = c.GitCredentialList();
  ASSERT_TRUE(k);
  // Keys is an optional list and has to be tested before use, while GitBuilders above is a plain
  // vector that is merely empty when nothing was read.
  ASSERT_TRUE(k->Keys);
  ASSERT_EQ(k->Keys->size(), 1u);
  EXPECT_EQ((*k->Keys)[0].Type, "ssh");
  server_.SetRoutes({});
  // Unreadable text with status 200 gives a success with no builders, the same lenient rule as for
  // the source list.
  Answer("GET", "/__api__/git-builders", 200, "garbage");
  b = c.GitBuilderList();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->GitBuilders.empty());
}

}  // namespace
}  // namespace kelvo::client

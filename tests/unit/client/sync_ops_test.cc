// Sync and package-content operations against the scripted test server: queries, single-result rule and
// each operation's own rule for answers it cannot read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

// Every test has one server and one client, both made in SetUp. Tests script a single answer, call
// an operation and compare the request that was recorded last.
class SyncOpsTest : public ::testing::Test, public kelvo::testing::ServerKit {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvo-sync-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_TRUE(server_.StartUnix(dir_ + "/s.sock")) << server_.error();
    TransportOptions o;
    o.version = "1";
    o.unix_socket = dir_ + "/s.sock";
    KelvoClient::Fields f;
    f.scheme = "http";
    f.host = "unix";
    f.version = o.version;
    f.transport = NewDefaultClient(o);
    // The client is held by pointer because it can only be built once the socket path is known.
    client_ = std::make_unique<KelvoClient>(std::move(f));
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  kelvo::testing::TestServer& server() override { return server_; }
  // The server answers this alone and has recorded nothing yet.
  void AnswerOnly(const std::string& method, const std::string& path, int status, const std::string& body) {
    // Reset has to come first; after Answer it would discard the route just added.
    Reset();
    Answer(method, path, status, body);
  }
  // Gives the last request as one line of text: method, target with query and, if there is one,
  // the body after a space.
  std::string Line() { return kelvo::testing::RequestLine(LastRequest()); }

  std::string dir_;
  TestServer server_;
  std::unique_ptr<KelvoClient> client_;
};

TEST_F(SyncOpsTest, StartRequests) {
  // The same two-element answer serves both calls: SourceSync insists on exactly one result and
  // fails, while SourceSyncBioc hands back the list.
  const std::string two = R"([{"source_name":"a","progress_guid":"g"},{"source_name":"b"}])";
  AnswerOnly("POST", "/__api__/sync", 200, two);
  auto r = client_->SourceSync("2024-01-01");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "method SourceSync returned 2 progress results; 1 value expected");
  // The request did go out; the error comes from counting the answer, not from a check beforehand.
  EXPECT_EQ(Line(), R"(POST /__api__/sync {"pin":"2024-01-01","source_name":""})");
  AnswerOnly("POST", "/__api__/sync-bioc", 200, two);
  auto bioc = client_->SourceSyncBioc("bioc-3.11", "");
  ASSERT_TRUE(bioc);
  EXPECT_EQ(bioc->size(), 2u);
  EXPECT_EQ((*bioc)[0].ProgressGuid, "g");
  AnswerOnly("POST", "/__api__/sync-bioc", 200, "[]");
  EXPECT_TRUE(client_->SourceSyncBioc("", "") && client_->SourceSyncBioc("", "")->empty());
  // Four ways to be unreadable: no body, a cut-off one, an object in place of the array, and a
  // member of the wrong type.
  for (const char* bad : {"", "{", R"({"source_name":"a"})", R"([{"started_new_sync":"yes"}])"}) {
    AnswerOnly("POST", "/__api__/sync-pypi", 200, bad);
    EXPECT_FALSE(client_->SourceSyncPyPI("")) << bad;  // a start answer must decode
  }
}

// A status answer has to be readable. An empty array is a valid "nothing to report", an empty body
// is an error of its own, and one id of the wrong type fails the whole answer.
TEST_F(SyncOpsTest, StatusRules) {
  AnswerOnly("GET", "/__api__/sync/list/g", 200, "[]");
  auto empty = client_->SourceSyncStatus("g");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  AnswerOnly("GET", "/__api__/sync/list/g", 200, "");
  EXPECT_EQ(FailureOf(client_->SourceSyncStatus("g")).message,
            "error: expected response body but response body was nil");
  AnswerOnly("GET", "/__api__/sync/list/g", 200, R"([{"id":"x"}])");
  EXPECT_FALSE(client_->SourceSyncStatus("g"));
}

TEST_F(SyncOpsTest, ListingQueriesAndLenientAnswers) {
  AnswerOnly("GET", "/__api__/sources/5/packages", 200,
             R"([{"id":1,"name":"gg","version":"1.0","source_id":5}])");
  // A partial name goes out as name_like and brings exact_first=true with it. The parameters
  // appear in key order, not in the order of the arguments.
  auto full = client_->SourcePackageList(5, "", "gg", 2, 50);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ((*full)[0].Name, "gg");
  EXPECT_EQ(Line(), "GET /__api__/sources/5/packages?_limit=50&_page=2&exact_first=true&name_like=gg");
  (void)client_->SourcePackageList(5, "exact", "ignored", 0, 0);
  // An exact name wins: the partial one is dropped together with its flag, and so are the zero
  // page and limit.
  EXPECT_EQ(Line(), "GET /__api__/sources/5/packages?name=exact");

  AnswerOnly("GET", "/__api__/repos/3/packages", 200, "not json");
  auto repo = client_->RepoPackageList(3, "", "", "3.11", 1, 100);
  ASSERT_TRUE(repo);
  EXPECT_TRUE(repo->empty());
  EXPECT_EQ(Line(), "GET /__api__/repos/3/packages?_limit=100&_page=1&bioc_version=3.11");

  AnswerOnly("GET", "/__api__/repos/3/sysreqs", 200, "not json");
  // Package names repeat the pkgname key in the caller's order, b before a, although the keys
  // themselves are sorted. The empty last argument is not sent.
  auto reqs = client_->RepoSysreqs(3, {"b", "a"}, "ubuntu", "22.04", "");
  ASSERT_TRUE(reqs);
  EXPECT_TRUE(reqs->empty());
  EXPECT_EQ(Line(), "GET /__api__/repos/3/sysreqs?distribution=ubuntu&pkgname=b&pkgname=a&release=22.04");
  (void)client_->RepoSysreqsAll(3, "", "", "");
  // This call sends distribution and release even when they are empty.
  EXPECT_EQ(Line(), "GET /__api__/repos/3/sysreqs?all=true&distribution=&release=");

  AnswerOnly("GET", "/__api__/bioc/versions", 200, "not json");
  EXPECT_FALSE(client_->BiocVersions());  // reported, unlike the listings
}

}  // namespace
}  // namespace kelvo::client

// The trial server's model in process: requests in, answers and saved state out.
#include "server/trial_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace kelvo::trial {
namespace {

using nlohmann::json;

// Hands requests straight to the model, with no socket between, and checks the status, the error
// code and the saved state. A Call is the short form of a request; Send turns it into the record
// the model handles, and Body parses the answer. Tests fill Call by position, so the order of its
// members matters. The model tests each begin with a new model, and state passes from one model to
// another only through Save and Load. The form bodies built for uploads also feed the tests of the
// multipart reader.
struct Call {
  std::string method{}, target{}, body{};
  testing::Headers headers{};
  bool remote = false;
};

Reply Send(TrialModel& m, const Call& c) {
  RecordedRequest r;
  r.method = c.method;
  auto q = c.target.find('?');
  r.path = c.target.substr(0, q);
  // A bare '?' at the end still counts as a query, though an empty one. Without '?', find returns
  // npos and substr above takes the whole target as the path.
  r.has_query = q != std::string::npos;
  if (r.has_query) r.query = c.target.substr(q + 1);
  r.headers = c.headers;
  r.body = c.body;
  return m.Handle(r, c.remote);
}

json Body(const Reply& r) {
  // Throws when the body is not JSON, which fails the test, so an answer without a body is checked
  // by its status only.
  return json::parse(r.body);
}

// A multipart/form-data body as kelvo sends one: (name, filename, content) parts.
const std::string kBoundary = "b0undary";
// Names and filenames go in unescaped, so a caller who wants a quote in one must write the
// backslash itself.
std::string Multipart(const std::vector<std::tuple<std::string, std::string, std::string>>& parts) {
  std::string out;
  for (const auto& [name, file, content] : parts) {
    out += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    // A part without a filename is a plain form field; the filename is what makes it a file.
    if (!file.empty()) out += "; filename=\"" + file + "\"";
    out += "\r\n\r\n" + content + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}

// Two arguments decide the kind of upload: a distribution sends it to /binaries with an extra
// "distro" field, otherwise it goes to /packages; a token adds the Authorization header and marks
// the call as remote. Without a token it is a local call.
Call Upload(uint64_t source, const std::string& file, const std::string& content,
            const std::string& distro = "", const std::string& token = "") {
  std::vector<std::tuple<std::string, std::string, std::string>> parts = {{"overwrite", "", "false"}};
  if (!distro.empty()) parts.emplace_back("distro", "", distro);
  parts.emplace_back("file0", file, content);
  Call c{
      .method = "POST",
      .target = "/__api__/sources/" + std::to_string(source) + (distro.empty() ? "/packages" : "/binaries"),
      .body = Multipart(parts),
      .headers = {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}}};
  if (!token.empty()) c.headers.emplace_back("Authorization", "Bearer " + token);
  c.remote = !token.empty();
  return c;
}

// Returns the id the model assigned, which tests use to build later targets instead of assuming a
// number.
uint64_t NewLocalSource(TrialModel& m, const std::string& name) {
  Reply r = Send(m, {"POST", "/__api__/sources", json{{"name", name}, {"type", 0}}.dump()});
  EXPECT_EQ(r.status, 200) << r.body;
  return Body(r).at("id").get<uint64_t>();
}

TEST(TrialModelTest, TokensAreRandomAndOnlyTheirHashIsSaved) {
  TrialModel m;
  // Made before the tokens, because they name this source.
  uint64_t src = NewLocalSource(m, "internal");
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    Reply r = Send(m, {"POST", "/__api__/tokens", R"({"sources":["internal"],"description":"ci"})"});
    ASSERT_EQ(r.status, 200) << r.body;
    tokens.push_back(Body(r).at("token").get<std::string>());
    // Four characters of prefix and 32 after it make 36.
    EXPECT_TRUE(tokens.back().starts_with("kvt_") && tokens.back().size() == 36) << tokens.back();
  }
  EXPECT_NE(tokens[0], tokens[1]);

  // A copied state file lets no one upload: it holds no token, only what checks one.
  json saved = m.Save();
  std::string text = saved.dump();
  for (const auto& t : tokens) {
    EXPECT_EQ(text.find(t), std::string::npos);
    // Also looks for the part after "kvt_", so a token saved without its prefix would be found
    // too.
    EXPECT_EQ(text.find(t.substr(4)), std::string::npos);
  }
  TrialModel loaded;
  std::string why;
  ASSERT_TRUE(loaded.Load(saved, &why)) << why;
  // The upload goes to the loaded model, which shows that the saved hash is enough to recognise
  // the token.
  EXPECT_EQ(Send(loaded, Upload(src, "a_1.0.tar.gz", "A", "", tokens[0])).status, 204);
  // A token of the right form that was never issued gets code 38. The revoked one below gets 39,
  // so a revoked token is still told apart from an unknown one.
  EXPECT_EQ(
      Body(Send(loaded, Upload(src, "a_1.0.tar.gz", "A", "", "kvt_" + std::string(32, '0')))).at("code"), 38);
  // Revoking by the token itself still finds it.
  EXPECT_EQ(Send(loaded, {"DELETE", "/__api__/tokens/" + tokens[1]}).status, 200);
  EXPECT_EQ(Body(Send(loaded, Upload(src, "b_1.0.tar.gz", "B", "", tokens[1]))).at("code"), 39);
}

// Every kind of record, saved and loaded back, gives the same state; each record is saved by member name.
TEST(TrialModelTest, SaveLoadRoundTripKeepsEveryRecord) {
  TrialModel m;
  uint64_t src = NewLocalSource(m, "internal");
  // The order matters: the repo comes before the append and the URL that name it, the uploads
  // before the archive and delete calls, and the credential before the git builder that uses it.
  // The append target src + 1 relies on the repo getting the id right after the source's.
  std::vector<Call> calls = {
      {"POST", "/__api__/repos", R"({"name":"r-prod","description":"Production"})"},
      {"POST", "/__api__/repos/" + std::to_string(src + 1) + "/append", R"({"source":"internal"})"},
      Upload(src, "a_1.0.tar.gz", "A"),
      Upload(src, "a_1.0.tar.gz", "binary A", "jammy"),
      Upload(src, "b_2.0.tar.gz", "B"),
      {"POST", "/__api__/sources/" + std::to_string(src) + "/packages/b/archive"},
      {"DELETE", "/__api__/sources/" + std::to_string(src) + "/packages/a", R"({"scope":"all"})"},
      {"POST", "/__api__/tokens",
       R"({"sources":["*"],"description":"all","expires_after_duration":3600000000000})"},
      {"POST", "/__api__/url", R"({"repo":"r-prod","snapshot":"2026-12-01"})"},
      {"POST", "/__api__/git-credentials", R"({"name":"deploy","auth_type":"ssh"})"},
      {"POST", "/__api__/sources/4/git-builder",
       R"({"url":"https://git.example.org/pkg.git","key":"deploy"})"},
      {"POST", "/__api__/build", R"({"packages":["curl"]})"},
      {"POST", "/__api__/config/debug/logger", R"({"action":"activate","regions":["sync"]})"},
      {"POST", "/__api__/offline"},
  };
  for (const auto& c : calls) {
    Reply r = Send(m, c);
    // Successful calls answer with different 2xx codes, so the check is only that none is a
    // redirect or an error.
    EXPECT_LT(r.status, 300) << c.method << " " << c.target << ": " << r.body;
  }
  json saved = m.Save();
  for (const char* list : {"repos", "sources", "packages", "transactions", "tokens", "urls", "git_builders",
                           "git_runs", "git_credentials"}) {
    // An empty list would survive the round trip without proving anything, so each must hold a
    // record first.
    ASSERT_FALSE(saved.at(list).empty()) << list;
    for (const auto& rec : saved.at(list)) EXPECT_TRUE(rec.is_object()) << list << ": " << rec.dump();
  }
  TrialModel loaded;
  std::string why;
  ASSERT_TRUE(loaded.Load(saved, &why)) << why;
  // Compares the two saved documents whole, so the logger and offline settings count too, although
  // no list above names them.
  EXPECT_EQ(loaded.Save(), saved);
}

TEST(TrialModelTest, LoadRefusesOtherFormatsAndKeepsTheState) {
  TrialModel m;
  NewLocalSource(m, "kept");
  json good = m.Save();
  json bad_member = good;
  // Everything else in this document is valid. A load that changed the model while reading could
  // get partway before meeting the number where a string belongs, and the comparison below would
  // show it.
  bad_member["packages"][0]["version"] = 7;
  json newer = good;
  newer["version"] = 3;
  const std::vector<std::pair<json, std::string>> cases = {
      {json::parse(R"({"next_id":9,"next_tx":6700,"packages":[[1,2,3]]})"), "older kelvo-trial-server"},
      {json::parse(R"({"name":"something else"})"), "not a kelvo-trial-server state file"},
      {json::array(), "not a kelvo-trial-server state file"},
      {newer, "format version 3"},
      {bad_member, "bad state file"},
  };
  for (const auto& [doc, reason] : cases) {
    std::string why;
    EXPECT_FALSE(m.Load(doc, &why)) << doc.dump();
    EXPECT_NE(why.find(reason), std::string::npos) << why;
    // The same model goes through all the cases, so its state must outlast every refusal, not just
    // the first.
    EXPECT_EQ(m.Save(), good) << "a refused document changed the state: " << doc.dump();
  }
}

TEST(TrialModelTest, SourcePackagesArePaged) {
  TrialModel m;  // the curated source (3) holds cli, dplyr, rlang and tibble
  // Runs one query against the source and returns just the names, in the order the model lists
  // them.
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& p : Body(Send(m, {"GET", "/__api__/sources/3/packages?" + query})))
      out.push_back(p.at("name"));
    return out;
  };
  // Pages count from 1: with two per page, the second holds the third and fourth of the four
  // names.
  EXPECT_EQ(names("_limit=2&_page=2"), (std::vector<std::string>{"rlang", "tibble"}));
  EXPECT_EQ(names("_limit=3&_page=2"), (std::vector<std::string>{"tibble"}));
  // A page past the end is an empty list, not an error.
  EXPECT_EQ(names("_limit=2&_page=3"), (std::vector<std::string>{}));
  // All four names contain an "l", so it is the limit that cuts the result down to the first.
  EXPECT_EQ(names("name_like=l&_limit=1"), (std::vector<std::string>{"cli"}));
  EXPECT_EQ(names("").size(), 4u);
}

TEST(TrialModelTest, BinaryUploadNeedsAKnownDistribution) {
  TrialModel m;
  uint64_t src = NewLocalSource(m, "internal");
  // The two uploads differ only in the distribution, so the refusal can come from nothing else,
  // and it must not stand in the way of the same file afterwards.
  Reply nosuch = Send(m, Upload(src, "a_1.0.tar.gz", "A", "nosuch"));
  EXPECT_EQ(nosuch.status, 400);
  EXPECT_EQ(Body(nosuch).at("code"), 30) << nosuch.body;
  Reply jammy = Send(m, Upload(src, "a_1.0.tar.gz", "A", "jammy"));
  EXPECT_EQ(jammy.status, 200) << jammy.body;
}

TEST(TrialModelTest, UnknownPathsAndMethodsAreRefused) {
  TrialModel m;
  // Covers unknown paths as well as methods a path does not take: PUT on /__api__/repos gets the
  // same 404 and code 1 as a path that does not exist, not a 405.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/__api__/nosuch"},
                                                        {"DELETE", "/__api__/status"},
                                                        {"PUT", "/__api__/repos"},
                                                        {"GET", "/elsewhere"},
                                                        {"GET", "/__api__/sources/1/nosuch"}}) {
    Reply r = Send(m, {method, target});
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(Body(r).at("code"), 1) << method << " " << target;
  }
}

// The same parts whatever pieces the body arrives in; a body that is not a whole multipart one is refused.
TEST(MultipartReaderTest, PartsWhateverThePieces) {
  std::string big(200000, 'x');
  // A line break inside the content looks like the start of a delimiter. The reader must hand it
  // back as content when no boundary follows, or the size and checksum below would be off.
  big[1000] = '\r';
  big[1001] = '\n';
  // The line before the first boundary belongs to no part and must be skipped. The last filename
  // holds a backslash and a quote as sent, and is expected back with the quote alone.
  std::string body = "preamble\r\n" + Multipart({{"overwrite", "", "true"},
                                                 {"file0", "p_1.0.tar.gz", big},
                                                 {"file1", "q\\\"x_2.tar.gz", ""}});
  // With pieces of one byte each delimiter is split over many writes; with the last size the whole
  // body comes in one.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, body.size()}) {
    // The boundary is quoted here and bare in the refusals below; both forms are accepted in a
    // Content-Type.
    MultipartReader r("multipart/form-data; boundary=\"" + kBoundary + "\"");
    for (size_t at = 0; at < body.size(); at += piece)
      r.Write(body.data() + at, std::min(piece, body.size() - at));
    std::vector<MultipartReader::Part> parts;
    // Fatal, like the count check after it, because the lines below index into the parts.
    ASSERT_TRUE(r.Finish(parts)) << piece;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "overwrite");
    EXPECT_EQ(parts[0].value, "true");
    EXPECT_EQ(parts[1].filename, "p_1.0.tar.gz");
    EXPECT_EQ(parts[1].size, big.size());
    EXPECT_EQ(parts[1].checksum, HexDigest(big));
    EXPECT_TRUE(parts[1].value.empty());  // a file is never kept
    EXPECT_EQ(parts[2].filename, "q\"x_2.tar.gz");
    EXPECT_EQ(parts[2].size, 0u);
  }
  std::string whole = Multipart({{"file0", "a_1.tar.gz", "A"}});
  for (const auto& [type, text] : std::vector<std::pair<std::string, std::string>>{
           {"multipart/form-data", whole},                                                     // no boundary
           {"multipart/form-data; boundary=" + kBoundary, whole.substr(0, whole.size() - 4)},  // no end
           {"multipart/form-data; boundary=" + kBoundary, "no delimiter at all"},
           {"multipart/form-data; boundary=" + kBoundary, "--" + kBoundary + "xx"}}) {
    MultipartReader r(type);
    r.Write(text.data(), text.size());
    std::vector<MultipartReader::Part> parts;
    // Write gives no verdict of its own here; whether the body was whole is known only from
    // Finish.
    EXPECT_FALSE(r.Finish(parts)) << type << " / " << text;
  }
}

}  // namespace
}  // namespace kelvo::trial

/*
 * Carries a request to the server and turns the answer into a value or an error for the operations
 * built on it. Send's result goes unopened into ExpectJson or ExpectStatus, which pass a transport
 * error on, then check the status, and only then look at the body. An unexpected status is read
 * strictly through ParseBody to find the server's own message, while the body of an expected one
 * goes through LenientJson. Both readers turn exhausted memory into an ordinary error.
 */
#include "client/kelvo_client.h"

#include <new>
#include <regex>

#include "client/http_internal.h"
#include "client/requests.h"
#include "records/json_scan.h"
#include "util/strings.h"

namespace kelvo::client {
namespace {

// Checks JSON syntax without building anything, for the error text of a body the own reader refused. Stops
// past the reader's depth as the reader does (the library's parser would follow any depth).
struct SyntaxOnly : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Counts before comparing, so kMaxDepth levels pass and one more returns false, which ends the
  // parse with `error` still empty.
  bool start_object(std::size_t) override { return ++depth <= json::kMaxDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth <= json::kMaxDepth; }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    // Without the library's "[json.exception.parse_error.101] " tag.
    if (error.starts_with('[')) {
      auto close = error.find("] ");
      if (close != std::string::npos) error.erase(0, close + 2);
    }
    return false;
  }
  std::string error;
  int depth = 0;
};

// Gives an error on every path, so call it only once the status is known to be wrong. A 503 is
// answered before the body is looked at.
Result<void> StatusError(int expected, const HttpResponse& resp) {
  if (resp.status == 503)
    return Fail("The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon.");
  if (resp.body.empty())
    return Fail(Sprintf("Error: expected status %d, instead received %d", expected, resp.status));
  auto doc = ParseBody(resp.body);
  if (!doc) return std::unexpected(doc.error());
  const nlohmann::json& j = *doc;
  if (j.is_null()) return Fail("");
  // A body that does not decode as an error record is the decoder's own text.
  if (!j.is_object()) return std::unexpected(records::codec::TypeError(j, "an API error"));
  std::string message;
  if (const auto* msg = json::Find(j, "error"))
    if (auto r = records::FromJson(*msg, message); !r) return std::unexpected(r.error());
  // The number is not part of the result, but one that does not decode replaces the server's
  // message with the decoding error.
  int64_t code = 0;
  if (const auto* c = json::Find(j, "code"))
    if (auto r = records::FromJson(*c, code); !r) return std::unexpected(r.error());
  return Fail(message);
}

}  // namespace

// The library runs only after the own reader has refused the body, and only for its wording; its
// verdict never turns a refusal into a success.
Result<nlohmann::json> ParseBody(std::string_view body) {
  try {
    records::scan::DomBuilder doc;
    auto read = records::scan::Read(body, doc);
    // A member of a local is not moved implicitly; without std::move the whole tree would be
    // copied.
    if (read) return std::move(doc.root);
    // Nesting deeper than the reader goes is refused as it is; nlohmann's lexer keeps a run of brackets
    // whole.
    if (read.error().message.ends_with("nesting too deep")) return std::unexpected(read.error());
    SyntaxOnly syntax;
    nlohmann::json::sax_parse(body, &syntax);
    // The text is empty when the library accepts what the reader refused; the reader's message
    // then stands.
    return Fail(syntax.error.empty() ? read.error().message : syntax.error);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

// Empty and unparsable bodies both give null, so a caller cannot tell them from a null the server
// sent.
Result<nlohmann::json> LenientJson(std::string_view body) {
  if (body.empty()) return nlohmann::json();
  try {
    auto j = records::scan::Parse(body);
    if (j.is_discarded()) return nlohmann::json();
    return j;
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

std::string KelvoClient::GetAddress() const {
  if (!f_.address.empty()) return f_.address;
  return f_.scheme + "://" + f_.host;
}

// The path is appended unescaped and without a leading slash: "status" ends the URL in
// "/__api__/status".
std::string KelvoClient::LocalUrl(std::string_view path) const {
  return f_.scheme + "://" + f_.host + "/__api__/" + std::string(path);
}

std::string KelvoClient::AddressUrl(std::string_view path) const {
  return GetAddress() + "/__api__/" + std::string(path);
}

// An answer with any status counts as success here; judging it is left to the Expect methods.
Result<HttpResponse> KelvoClient::Send(HttpClient& http, HttpRequest req) const {
  auto resp = http.Do(std::move(req));
  if (!resp) return std::unexpected(wrapClientError(resp.error()));
  return resp;
}

Result<nlohmann::json> KelvoClient::ExpectJson(const Result<HttpResponse>& resp, int expected) const {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(ok.error());
  return LenientJson(resp->body);
}

Result<void> KelvoClient::ExpectStatus(const Result<HttpResponse>& resp, int expected) const {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(wrapClientError(ok.error()));
  return {};
}

// Uses LocalUrl, so a configured address has no effect on this request.
Result<records::Status> KelvoClient::Status() {
  return Decoded<records::Status>(
      ExpectJson(Send(ForRecord(BodylessRequest("GET", LocalUrl("status")))), 200));
}

// Only the two exact names are refused; "...", "a.." and an empty value pass.
Result<void> UsableSegment(const char* kind, std::string_view value) {
  if (value != "." && value != "..") return {};
  // A string_view need not end in a null byte, so the length is passed along.
  return Fail(Sprintf("Invalid %s '%.*s': '.' and '..' cannot be used as names.", kind, (int)value.size(),
                      value.data()));
}

// The id alone decides: with id 7 a failed decoding is ignored, with id 0 even a successful one is
// an error.
Result<void> UsableId(const char* kind, const std::string& name, uint64_t id, const Result<void>& decoded) {
  if (id != 0) return {};
  std::string why = decoded ? "no id" : decoded.error().message;
  return Fail(
      Sprintf("The server's record of %s '%s' has no usable id: %s", kind, name.c_str(), why.c_str()));
}

Result<void> assertStatusCode(int expected, const HttpResponse& resp) {
  if (resp.status == expected) return {};
  try {
    return StatusError(expected, resp);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory);
  }
}

// "dial unix /run/a.sock: connect: permission denied" matches both patterns, so the narrower one
// is tried first and yields "/run/a.sock"; "connection refused" at the end matches only the
// second. Other errors come back unchanged.
Error wrapClientError(Error err) {
  static const std::regex denied(".*dial unix (.*): connect: permission denied");
  static const std::regex dial(".*dial unix .*: connect:.*");
  // Holds iterators into err.message, which must stay unmodified until the path is copied out.
  std::smatch m;
  if (std::regex_search(err.message, m, denied)) {
    std::string path = m.size() > 1 && m[1].matched ? m[1].str() : "the configured socket file";
    return Error{"Could not contact the Vorlan Vozezez Uzeduzo server. " +
                 Sprintf("Does your current user have the correct access to %s?", path.c_str())};
  }
  if (std::regex_search(err.message, dial)) {
    return Error{
        "Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
        "using the correct configuration?"};
  }
  return err;
}

}  // namespace kelvo::client

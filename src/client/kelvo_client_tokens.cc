// API tokens and URL identifiers. The paths are local ones: only the local client reaches them.
#include <nlohmann/json.hpp>

#include "client/kelvo_client.h"
#include "client/requests.h"
#include "records/codec.h"
#include "records/json_scan.h"
#include "util/strings.h"

namespace kelvo::client {
namespace {

using records::CreateUrlResult;
using records::SourceTxPins;
using records::TokenWithMetadata;

// One path segment. "/", "%", "?", "#", blanks and bytes outside ASCII are escaped so an identifier can
// neither reach another endpoint nor be decoded twice; the characters identifiers are made of (letters,
// digits, "-_.~", and "+", "=", ":" and "@" of dates and base64) stay as they are.
std::string IdentifierSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~' || c == '+' || c == '=' || c == ':' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

Result<records::TokenCreateResult> KelvoClient::TokenCreate(const std::string& desc, int64_t expiryDuration,
                                                            const std::vector<std::string>& sources) {
  records::TokenCreatePayload payload{sources, desc, expiryDuration};
  auto req = JsonRequest("POST", LocalUrl("tokens"), records::ToJson(payload));
  return Decoded<records::TokenCreateResult>(ExpectJson(Send(ForRecord(std::move(req))), 200));
}

Result<records::TokenRevokeResult> KelvoClient::TokenRevoke(const std::string& identifier) {
  if (auto ok = UsableSegment("token", identifier); !ok) return std::unexpected(ok.error());
  std::string segment = IdentifierSegment(identifier);
  auto result = Decoded<records::TokenRevokeResult>(
      ExpectJson(Send(ForRecord(BodylessRequest("DELETE", LocalUrl("tokens/" + segment)))), 200));
  if (result) return result;
  // Transport errors name the request's URL, which holds the identifier; when that is the token itself (or a
  // server echoes it), it is blanked. A GUID is no secret, but the same text serves both.
  Error err = result.error();
  ReplaceAll(err.message, identifier, "[token]");
  ReplaceAll(err.message, segment, "[token]");
  return std::unexpected(err);
}

Result<std::optional<std::vector<TokenWithMetadata>>> KelvoClient::TokensList(
    records::FilterSetting revoked, records::FilterSetting expired) {
  auto resp =
      Send(BodylessRequest("GET", LocalUrl("tokens" + records::filtersToQueryParams(revoked, expired))));
  // An answer the command prints from (times, names): one that does not decode is an error, not an empty
  // result that would print as one.
  return ExpectStrict<std::optional<std::vector<TokenWithMetadata>>>(resp, 200, {.what = "token list"});
}

Result<CreateUrlResult> KelvoClient::UrlCreate(const records::CreateUrlPayload& stps) {
  auto resp = Send(ForRecord(JsonRequest("POST", LocalUrl("url"), records::ToJson(stps))));
  return ExpectStrict<CreateUrlResult>(resp, 200, {.what = "new URL identifier"});
}

Result<std::optional<SourceTxPins>> KelvoClient::UrlDecode(const std::string& uri) {
  if (auto ok = UsableSegment("URL identifier", uri); !ok) return std::unexpected(ok.error());
  auto resp = Send(ForRecord(BodylessRequest("GET", LocalUrl("url/" + IdentifierSegment(uri)))));
  if (!resp) return std::unexpected(resp.error());
  const std::string& body = resp->body;
  if (resp->status != 200) {
    if (body.empty()) {
      if (auto ok = assertStatusCode(200, *resp); !ok) return std::unexpected(ok.error());
      return Fail(Sprintf("Error: expected status %d, instead received %d", 200, resp->status));
    }
    // {"error": text, "code": integer}; any other shape gets the message that quotes the body.
    auto j = records::scan::Parse(body);
    if (j.is_object()) {
      const auto* msg = json::Find(j, "error");
      const auto* code = json::Find(j, "code");
      bool msg_ok = !msg || msg->is_string() || msg->is_null();
      bool code_ok = !code || code->is_number_integer() || code->is_null();
      if (msg_ok && code_ok) return Fail(msg && msg->is_string() ? msg->get<std::string>() : "");
    }
    return Fail(
        Sprintf("404 response for identifier '%s'. This usually means the identifier is not formatted "
                "correctly.\n\nRaw response body was: %s\n",
                uri.c_str(), body.c_str()));
  }
  auto j = ParseBody(body);
  std::optional<SourceTxPins> pins;
  if (!j || !records::FromJson(*j, pins))
    return Fail("Error parsing JSON response from server. Raw response was:\n\n" + body);
  return pins;
}

}  // namespace kelvo::client

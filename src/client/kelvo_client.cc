#include "client/kelvo_client.h"
#include "client/requests.h"

#include <regex>

#include "records/json_scan.h"
#include "util/strings.h"

namespace kelvo::client {

std::string KelvoClient::GetAddress() const {
  if (!f_.address.empty()) return f_.address;
  return f_.scheme + "://" + f_.host;
}

std::string KelvoClient::LocalUrl(std::string_view path) const {
  return f_.scheme + "://" + f_.host + "/__api__/" + std::string(path);
}

std::string KelvoClient::AddressUrl(std::string_view path) const {
  return GetAddress() + "/__api__/" + std::string(path);
}

Result<HttpResponse> KelvoClient::Send(HttpClient& http, HttpRequest req) const {
  auto resp = http.Do(std::move(req));
  if (!resp) return std::unexpected(wrapClientError(resp.error()));
  return resp;
}

Result<nlohmann::json> KelvoClient::ExpectJson(const Result<HttpResponse>& resp, int expected) const {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(ok.error());
  if (resp->body.empty()) return nlohmann::json();
  auto j = records::scan::Parse(resp->body);
  if (j.is_discarded()) return nlohmann::json();
  return j;
}

Result<void> KelvoClient::ExpectStatus(const Result<HttpResponse>& resp, int expected) const {
  if (!resp) return std::unexpected(resp.error());
  if (auto ok = assertStatusCode(expected, *resp); !ok) return std::unexpected(wrapClientError(ok.error()));
  return {};
}

Result<records::Status> KelvoClient::Status() {
  return Decoded<records::Status>(ExpectJson(Send(BodylessRequest("GET", LocalUrl("status"))), 200));
}

Result<void> UsableId(const char* kind, const std::string& name, uint64_t id, const Result<void>& decoded) {
  if (id != 0) return {};
  std::string why = decoded ? "no id" : decoded.error().message;
  return Fail(Sprintf("The server's record of %s '%s' has no usable id: %s", kind, name.c_str(), why.c_str()));
}

Result<void> assertStatusCode(int expected, const HttpResponse& resp) {
  if (resp.status == expected) return {};
  if (resp.status == 503) return Fail("The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon.");
  if (!resp.body.empty()) {
    // Invalid UTF-8 in the server's text is replaced, not taken for a broken body.
    std::string err;
    auto j = records::scan::Parse(resp.body);
    if (j.is_discarded()) j = json::Parse(resp.body, &err);
    if (j.is_discarded()) return Fail(err);
    if (j.is_null()) return Fail("");
    if (!j.is_object()) return Fail("cannot decode the server's error: expected a JSON object, got " +
                                    std::string(j.type_name()));
    const auto* msg = json::Find(j, "error");
    if (msg && !msg->is_string() && !msg->is_null())
      return Fail("cannot decode the server's error: \"error\" is a " + std::string(msg->type_name()) +
                  ", not a string");
    const auto* code = json::Find(j, "code");
    if (code && !code->is_number_integer() && !code->is_null())
      return Fail("cannot decode the server's error: \"code\" is a " + std::string(code->type_name()) +
                  ", not an integer");
    return Fail(msg && msg->is_string() ? msg->get<std::string>() : "");
  }
  return Fail(Sprintf("Error: expected status %d, instead received %d", expected, resp.status));
}

Error wrapClientError(Error err) {
  static const std::regex denied(".*dial unix (.*): connect: permission denied");
  static const std::regex dial(".*dial unix .*: connect:.*");
  std::smatch m;
  if (std::regex_search(err.message, m, denied)) {
    std::string path = m.size() > 1 && m[1].matched ? m[1].str() : "the configured socket file";
    return Error{"Could not contact the Vorlan Vozezez Uzeduzo server. " +
                 Sprintf("Does your current user have the correct access to %s?", path.c_str())};
  }
  if (std::regex_search(err.message, dial)) {
    return Error{"Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
                 "using the correct configuration?"};
  }
  return err;
}

}  // namespace kelvo::client

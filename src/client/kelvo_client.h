#pragma once
// KelvoClient: the AdminClient over HTTP, for the local Unix socket (scheme "http", host "unix") or a remote
// base address with an API token. Its operations are implemented one file per API area
// (kelvo_client_<area>.cc) on the shared helpers below.
#include <memory>
#include <string>
#include <string_view>

#include "client/admin_client.h"
#include "client/http.h"

namespace kelvo::client {

class KelvoClient : public AdminClient {
 public:
  struct Fields {
    std::string address;  // remote base address; empty for the local client
    std::string token;    // API token; empty for the local client
    std::string scheme;   // "http" for the local client
    std::string host;     // "unix" for the local client
    std::string boundary;  // fixed multipart boundary; empty: a random one per upload
    std::string version;
    std::shared_ptr<HttpClient> transport;
  };
  explicit KelvoClient(Fields f) : f_(std::move(f)) {}

  // `address` when set, otherwise scheme "://" host.
  std::string GetAddress() const;

  Result<records::Status> Status() override;

 protected:
  // scheme://host/__api__/<path> (path may carry a query string).
  std::string LocalUrl(std::string_view path) const;
  // GetAddress()/__api__/<path>.
  std::string AddressUrl(std::string_view path) const;
  // Sends; a transport failure comes back through wrapClientError.
  Result<HttpResponse> Send(HttpClient& http, HttpRequest req) const;
  Result<HttpResponse> Send(HttpRequest req) const { return Send(*f_.transport, std::move(req)); }
  // The common handling of a JSON answer: the status must be `expected`; an unreadable or undecodable body
  // is not an error and gives a null value.
  Result<nlohmann::json> ExpectJson(const Result<HttpResponse>& resp, int expected) const;
  // The common handling of an answer without a body: a status error also passes through wrapClientError.
  Result<void> ExpectStatus(const Result<HttpResponse>& resp, int expected) const;

  Fields f_;
};

// Error mapping shared by every operation.
Result<void> assertStatusCode(int expected, const HttpResponse& resp);
Error wrapClientError(Error err);

}  // namespace kelvo::client

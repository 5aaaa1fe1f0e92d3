// The local server's Unix-domain socket, on a system whose tool does not reach one (Windows): every request
// fails as a connection that cannot be made.
#include "client/http_internal.h"

namespace kelvo::client {
namespace {

class UnavailableUnixClient : public HttpClient {
 public:
  explicit UnavailableUnixClient(TransportOptions opts) : opts_(std::move(opts)) {}
  Result<HttpResponse> Do(HttpRequest req) override {
    return Fail(ErrorPrefix(req) + "dial unix " + opts_.unix_socket +
                ": connect: the local server's socket is not supported on this system");
  }
  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    return std::make_shared<UnavailableUnixClient>(opts_);
  }

 private:
  TransportOptions opts_;
};

}  // namespace

std::shared_ptr<HttpClient> NewUnixClient(TransportOptions opts) {
  return std::make_shared<UnavailableUnixClient>(std::move(opts));
}

}  // namespace kelvo::client

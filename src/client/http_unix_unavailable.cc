// The local connection on Windows. The server runs on Linux only, so its socket is never there: requests fail
// as they do on a Linux machine without the server.
#include "client/http.h"
#include "client/http_internal.h"

namespace kelvo::client {
namespace {

class AbsentSocketClient : public HttpClient {
 public:
  explicit AbsentSocketClient(TransportOptions opts) : opts_(std::move(opts)) {}
  Result<HttpResponse> Do(HttpRequest req) override {
    return Fail(ErrorPrefix(req) + "dial unix " + opts_.unix_socket + ": connect: no such file or directory");
  }
  std::shared_ptr<HttpClient> WithNoTimeout() const override {
    return std::make_shared<AbsentSocketClient>(opts_);
  }

 private:
  TransportOptions opts_;
};

}  // namespace

std::shared_ptr<HttpClient> NewUnixClient(TransportOptions opts) {
  return std::make_shared<AbsentSocketClient>(std::move(opts));
}

}  // namespace kelvo::client

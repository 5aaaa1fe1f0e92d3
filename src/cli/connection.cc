/*
 * Builds the client for one of two routes to the server, a remote address with a token or the
 * local Unix socket. newAdminClient picks the route, the builder for that route checks what it
 * needs and fills in the options, and MakeClient turns these into a client. A failed check goes to
 * log::PlainFatal, so callers get no error value to test.
 */
#include "cli/connection.h"

#include <sys/stat.h>

#include <cstdlib>

#include "client/kelvo_client.h"
#include "config/holder.h"
#include "log/logger.h"
#include "util/build_info.h"

namespace kelvo::cli {
namespace {
std::string Env(const char* name) {
  // getenv gives null for an unset variable, which std::string must not be built from. Unset and
  // empty therefore look the same to callers.
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Both kinds of client carry the tool's version on the client and on its transport.
std::unique_ptr<client::AdminClient> MakeClient(client::TransportOptions opts, client::KelvoClient::Fields f) {
  opts.version = kVersion;
  f.version = kVersion;
  // The transport takes opts by move, so its version has to be set before this line.
  f.transport = client::NewDefaultClient(std::move(opts));
  return std::make_unique<client::KelvoClient>(std::move(f));
}
}  // namespace

std::unique_ptr<client::AdminClient> newAdminClient(const GlobalFlags& g, bool isRemoteAllowed, bool insecure) {
  std::string env_addr = Env("VORLANPM_ADDRESS");
  // The flag wins over the variable. When remote use is not allowed, both are ignored.
  if (isRemoteAllowed && (!g.address.empty() || !env_addr.empty()))
    return newRemoteAdminClient(!g.address.empty() ? g.address : env_addr, insecure);
  return newDomainAdminClient();
}

std::unique_ptr<client::AdminClient> newRemoteAdminClient(const std::string& addr, bool insecure) {
  std::string token = Env("VORLANPM_TOKEN");
  if (token.empty()) {
    log::PlainFatal(
        "The VORLANPM_TOKEN environment variable is not set. Please set this variable to use remote "
        "authentication.");
  }
  client::TransportOptions opts;
  opts.insecure_skip_verify = insecure;
  client::KelvoClient::Fields f;
  f.address = addr;
  f.token = token;
  return MakeClient(std::move(opts), std::move(f));
}

std::unique_ptr<client::AdminClient> newDomainAdminClient() {
  auto cfg = config::GetConfig();
  if (!cfg) log::PlainFatal("no configuration");
  std::string sock = cfg->Server.GetSockFilePath();
  struct stat st;
  // This shows only that the path exists, not that a server is listening there.
  if (::stat(sock.c_str(), &st) != 0) {
    log::PlainFatal(
        "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are you "
        "using the correct configuration?");
  }
  client::TransportOptions opts;
  opts.unix_socket = sock;
  client::KelvoClient::Fields f;
  f.scheme = "http";
  f.host = "unix";
  return MakeClient(std::move(opts), std::move(f));
}

}  // namespace kelvo::cli

#pragma once
// Choosing and building the process's one AdminClient.
#include <memory>

#include "cli/command.h"
#include "client/admin_client.h"

namespace kelvo::cli {

// Remote when allowed and --address or VORLANPM_ADDRESS is set, otherwise the local socket. Fatal problems
// (no token, no socket, no configuration) end the process with their one-line message on standard output.
std::unique_ptr<client::AdminClient> newAdminClient(const GlobalFlags& g, bool isRemoteAllowed, bool insecure);
std::unique_ptr<client::AdminClient> newRemoteAdminClient(const std::string& addr, bool insecure);
std::unique_ptr<client::AdminClient> newDomainAdminClient();

}  // namespace kelvo::cli

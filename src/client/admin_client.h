#pragma once
// Every server operation the tool can request. Operations return the server's "error" text or a message of
// their own as the error. Implementations: KelvoClient (the real one) and test fakes.
#include "records/status.h"
#include "util/error.h"

namespace kelvo::client {

class AdminClient {
 public:
  virtual ~AdminClient() = default;

  // Server status.
  virtual Result<records::Status> Status() = 0;
};

}  // namespace kelvo::client

#pragma once
// Listening and outgoing connections: HTTP, HTTPS, the redirect listener and the outgoing proxy.
#include <string>

#include "config/encrypted_string.h"
#include "config/values.h"

namespace kelvo::config {

struct HTTPSection {
  std::string Listen;
  bool NoWarning = false;
  bool ForceSecure = false;
};

struct HTTPSSection {
  std::string Listen;
  std::string Key;
  std::string Certificate;
  bool Permanent = false;
  TLSVersion MinimumTLS;
  TLSVersion MaximumTLS;
};

struct HttpRedirectSection {
  std::string Listen;
  std::string Target;
};

struct ProxySection {
  std::string URL;
  std::string User;
  EncryptedString Password;
};

}  // namespace kelvo::config

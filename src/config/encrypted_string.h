#pragma once
// A configuration value that may hold encrypted text (see the encryption key code).
#include <string>

namespace kelvo::config {

struct EncryptedString {
  std::string text;  // as read from the file or environment
};

}  // namespace kelvo::config

#pragma once
// A configuration value that may hold encrypted text (Manifest.Password, Proxy.Password, Postgres.Password,
// Postgres.UsageDataPassword). The text is kept exactly as written; TryDecrypt turns it into the plain value,
// or takes it as plain text after a one-time notice. Not safe for concurrent TryDecrypt on one value.
#include <string>
#include <string_view>

#include "config/environment.h"
#include "util/error.h"

namespace kelvo::crypto {
class Key;
}

namespace kelvo::config {

struct EncryptedString {
  std::string text;           // as read from the file or environment
  std::string location;       // "Section.Key", shown in the plain-text notice
  bool notice_shown = false;  // for the current text
  bool disable_notice = false;

  // Both store the text and re-arm the notice.
  Result<void> UnmarshalText(std::string_view t);
  void SetValue(std::string_view t);
  void SetLocation(std::string loc) { location = std::move(loc); }
  bool IsSet() const { return !text.empty(); }

  // The decrypted value; the text unchanged when it is empty, when there is no key, or when it does not
  // decrypt (then, once per text and unless disabled, a notice naming the location goes to `notices`, which
  // the caller points at its output stream). The caller wipes the returned value after use.
  std::string TryDecrypt(const crypto::Key* key, const MessageSink& notices);
};

}  // namespace kelvo::config

#include "config/encrypted_string.h"

#include "crypto/key.h"
#include "log/logger.h"
#include "util/strings.h"

namespace kelvo::config {

Result<void> EncryptedString::UnmarshalText(std::string_view t) {
  SetValue(t);
  return {};
}

void EncryptedString::SetValue(std::string_view t) {
  text = std::string(t);
  notice_shown = false;
}

std::string EncryptedString::TryDecrypt(const crypto::Key* key) {
  if (text.empty() || key == nullptr) return text;
  if (auto plain = key->DecryptBytes(text)) {
    notice_shown = false;
    return std::move(*plain);
  }
  if (!disable_notice && !notice_shown) {
    log::PlainPrintln(Sprintf("A plain text value is potentially being used for the sensitive setting '%s'. See the "
                              "Admin Guide for details on how to protect this value.",
                              location.c_str()));
    notice_shown = true;
  }
  return text;
}

}  // namespace kelvo::config

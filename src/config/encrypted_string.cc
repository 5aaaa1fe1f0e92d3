/*
 * Keeps a setting's raw text and decrypts it on request, falling back to the text itself. Storing
 * a text re-arms the one-time notice, and a successful decryption does so too.
 */
#include "config/encrypted_string.h"

#include "crypto/key.h"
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

std::string EncryptedString::TryDecrypt(const crypto::Key* key, const MessageSink& notices) {
  if (text.empty() || key == nullptr) return text;
  // Failure is no error to the caller: the value may be plain text, so the reason is dropped.
  if (auto plain = key->DecryptBytes(text)) {
    notice_shown = false;
    return std::move(*plain);
  }
  if (!disable_notice && !notice_shown) {
    if (notices)
      notices(Sprintf(
          "A plain text value is potentially being used for the sensitive setting '%s'. See the Admin "
          "Guide for details on how to protect this value.\n",
          location.c_str()));
    // Set even without a sink, so such a call uses up the notice.
    notice_shown = true;
  }
  return text;
}

}  // namespace kelvo::config

/*
 * Checks how an EncryptedString turns its stored text into plain text. Encrypted text comes back
 * decrypted with the right key, while plain text comes back unchanged with a notice sent to the
 * caller's sink. The fixture's helper returns the sink's output beside the result, so each test
 * compares both.
 */
#include "config/encrypted_string.h"

#include <gtest/gtest.h>

#include "crypto/key.h"

namespace kelvo::config {
namespace {

const char kNotice[] =
    "A plain text value is potentially being used for the sensitive setting 'Proxy.Password'. See the Admin "
    "Guide for details on how to protect this value.\n";

class EncryptedStringTest : public ::testing::Test {
 protected:
  std::unique_ptr<crypto::Key> key = crypto::Key::Random().value();
  EncryptedString v{.text = "", .location = "Proxy.Password"};

  // What reached the notice sink while decrypting.
  std::string Decrypt(std::string* plain, const crypto::Key* k) {
    // Appending rather than assigning means a notice sent twice in one call would no longer equal
    // kNotice.
    std::string notices;
    *plain = v.TryDecrypt(k, [&](std::string_view text) { notices += text; });
    return notices;
  }
};

TEST_F(EncryptedStringTest, DecryptsEncryptedText) {
  ASSERT_TRUE(v.UnmarshalText(key->Encrypt("hunter2").value()));
  EXPECT_TRUE(v.IsSet());
  std::string plain;
  EXPECT_EQ(Decrypt(&plain, key.get()), "");
  EXPECT_EQ(plain, "hunter2");
}

TEST_F(EncryptedStringTest, PlainTextNoticeOncePerText) {
  std::string plain;
  v.SetValue("hunter2");
  EXPECT_EQ(Decrypt(&plain, key.get()), kNotice);
  EXPECT_EQ(plain, "hunter2");
  EXPECT_EQ(Decrypt(&plain, key.get()), "");  // already shown for this text

  v.SetValue("other");  // a new text re-arms it
  EXPECT_EQ(Decrypt(&plain, key.get()), kNotice);

  v.SetValue("quiet");
  // "quiet" is a new text that would normally trigger the notice, so the silence must come from
  // this flag.
  v.disable_notice = true;
  EXPECT_EQ(Decrypt(&plain, key.get()), "");
  EXPECT_EQ(plain, "quiet");
}

TEST_F(EncryptedStringTest, EmptyOrKeylessIsReturnedAsIs) {
  std::string plain;
  EXPECT_FALSE(v.IsSet());
  EXPECT_EQ(Decrypt(&plain, key.get()), "");
  EXPECT_EQ(plain, "");

  std::string enc = key->Encrypt("x").value();
  v.SetValue(enc);
  // Without a key even encrypted text comes back untouched and unannounced.
  EXPECT_EQ(Decrypt(&plain, nullptr), "");
  EXPECT_EQ(plain, enc);
}

}  // namespace
}  // namespace kelvo::config

/*
 * Follows an encryption key from its source, a key file or an environment variable, to the helpers
 * that encrypt credentials with it. Each test gets its own temporary directory and an unset
 * variable, because the variable is shared by the whole process. File permissions are part of the
 * contract: a key file is accepted only as a regular file with mode exactly 0600, so tests set
 * modes explicitly.
 */
#include "crypto/key_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "crypto/credential.h"
#include "crypto/encoding.h"
#include "expect_result.h"

namespace kelvo::crypto {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

using ::testing::HasSubstr;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the generated name into it.
    char tmpl[] = "/tmp/kelvo-key-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/vorlan-pm.key";
    unsetenv(kKeyEnvVar);
  }
  void TearDown() override {
    unsetenv(kKeyEnvVar);
    std::filesystem::remove_all(dir);
  }
  void WriteFile(const std::string& p, const std::string& text, mode_t mode) {
    std::ofstream(p) << text;
    // The mode that the stream gives a new file depends on the umask, so it is set afterwards.
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  }
  std::string ReadFile(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  mode_t Mode(const std::string& p) {
    struct stat st;
    // With lstat a symbolic link is reported as itself, not as its target. The type bits stay in
    // the result, which is why the caller compares with S_IFREG | 0600.
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode;
  }
  std::string dir, path;
};

TEST_F(KeyFileTest, CreatesThenReadsBack) {
  // This umask would cut a requested 0600 down to 0400. It is restored before the first assertion,
  // since a failing one leaves the test at once.
  mode_t old = umask(0277);  // the file must still end up exactly 0600
  auto made = NewEncryptionKeySource(path, true);
  umask(old);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(made->created);
  EXPECT_EQ(Mode(path), S_IFREG | 0600);
  std::string text = ReadFile(path);
  // 512 key bytes make 1024 hex digits, with no line end after them.
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(text, made->key->HexString());

  auto again = NewEncryptionKeySource(path, true);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->HexString(), text);
  EXPECT_EQ(again->key->Decrypt(made->key->Encrypt("x").value()).value(), "x");
}

TEST_F(KeyFileTest, Refusals) {
  std::string hex = Key::Random().value()->HexString();
  std::string missing = dir + "/none.key";
  // Nothing can be read through this link, and creating a key must not follow it to the target
  // either.
  std::string link = dir + "/dangling.key";
  ASSERT_EQ(symlink((dir + "/target-not-there").c_str(), link.c_str()), 0);
  std::string subdir = dir + "/sub";
  std::filesystem::create_directory(subdir);
  // The mode is the accepted one, so the refusal can come only from the file type.
  chmod(subdir.c_str(), 0600);
  std::string big = dir + "/big.key";
  WriteFile(big, hex, 0600);
  ASSERT_EQ(truncate(big.c_str(), 1 << 30), 0);  // sparse

  struct Case {
    std::string path, content;
    // 0 means that the path is used as prepared above, without writing it.
    mode_t mode;
    bool create;
    std::string error;
  } cases[] = {
      {path, hex, 0644, true, "Encryption key file '" + path + "' must have mode 0600."},
      {path, hex, 0400, true, "Encryption key file '" + path + "' must have mode 0600."},
      {path, hex, 04600, true, "Encryption key file '" + path + "' must have mode 0600."},
      {subdir, "", 0, true, "Encryption key file '" + subdir + "' must be a regular file."},
      {"/dev/null", "", 0, true, "Encryption key file '/dev/null' must be a regular file."},
      // Refused from its size alone, before any of it is read.
      {big, "", 0, true, "Encryption key file '" + big + "' is too large to hold a key."},
      {path, hex + "\n", 0600, true, "Encryption keys must be 512 bytes when decoded"},
      {path, "short", 0600, true, "Encryption keys must be 512 bytes when decoded"},
      {missing, "", 0, false, "open " + missing + ": no such file or directory"},
      {link, "", 0, true, "open " + link + ": file exists"},
  };
  // Rows that name `path` reuse one file in order. After the 0400 row an ordinary user cannot open
  // it for writing, but the next row needs the same text and chmod still works for the owner.
  for (const auto& c : cases) {
    if (c.mode != 0) WriteFile(c.path, c.content, c.mode);
    auto got = NewEncryptionKeySource(c.path, c.create);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
  // Nothing was created through the dangling link.
  EXPECT_FALSE(std::filesystem::exists(dir + "/target-not-there"));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(KeyFileTest, SetupFromFile) {
  auto setup = SetupEncryption(dir, "");
  ASSERT_TRUE(setup) << setup.error().message;
  EXPECT_TRUE(setup->created);
  EXPECT_EQ(setup->key_path, path);

  // An explicit key path takes the place of the directory, so /unused is not looked at.
  std::string other = dir + "/other.key";
  WriteFile(other, setup->key->HexString(), 0640);
  auto bad = SetupEncryption("/unused", other);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "Could not initialize encryption key. See config.Server.EncryptionKeyPath. "
            "Encryption key file '" +
                other + "' must have mode 0600.");
  EXPECT_THAT(FailureOf(SetupEncryption("/unused", dir + "/no/such/dir.key")).message,
              HasSubstr("See config.Server.EncryptionKeyPath. open " + dir + "/no/such/dir.key: "));
}

TEST_F(KeyFileTest, SetupFromEnvironment) {
  std::string hex = Key::Random().value()->HexString();
  setenv(kKeyEnvVar, hex.c_str(), 1);
  auto setup = SetupEncryption(dir, "");
  ASSERT_TRUE(setup) << setup.error().message;
  EXPECT_FALSE(setup->created);
  EXPECT_EQ(setup->key->HexString(), hex);
  // The variable is removed once its key is taken, so processes started later do not inherit it.
  EXPECT_EQ(std::getenv(kKeyEnvVar), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));

  setenv(kKeyEnvVar, "tooshort", 1);
  EXPECT_EQ(
      FailureOf(SetupEncryption(dir, "")).message,
      "Could not initialize encryption key from the non-empty VORLANPM_ENCRYPTION_KEY environment variable: "
      "Encryption keys must be 512 bytes when decoded");

  // File and variable hold the same key here; having both is refused even when they agree.
  WriteFile(path, hex, 0600);
  setenv(kKeyEnvVar, hex.c_str(), 1);
  EXPECT_EQ(FailureOf(SetupEncryption(dir, "")).message,
            "The VORLANPM_ENCRYPTION_KEY environment variable is set but a key file at '" + path +
                "' is also present. For consistency, only one is permitted.");
  // Present but empty counts as unset: the file is used.
  setenv(kKeyEnvVar, "", 1);
  EXPECT_EQ(SetupEncryption(dir, "").value().key->HexString(), hex);
}

TEST_F(KeyFileTest, CredentialHelpers) {
  std::string field = "unchanged";
  ASSERT_TRUE(SetEncryptedKeyFromPlaintext(field, "-----BEGIN KEY-----\n", path));
  EXPECT_TRUE(std::filesystem::exists(path));  // created on first use
  EXPECT_EQ(DecryptValue(path, field).value(), "-----BEGIN KEY-----\n");

  // Already encrypted: kept as it is; plain: encrypted.
  std::string pre = EncryptFromPlaintext("pass", path).value();
  std::string pass;
  ASSERT_TRUE(SetEncryptedPassphraseFromPlaintext(pass, pre, path));
  EXPECT_EQ(pass, pre);
  ASSERT_TRUE(SetEncryptedPassphraseFromPlaintext(pass, "pass", path));
  EXPECT_NE(pass, "pass");
  EXPECT_EQ(DecryptValue(path, pass).value(), "pass");

  // The wrong mode makes the key file unusable, so encryption fails and the field must keep its
  // old content.
  chmod(path.c_str(), 0644);
  std::string kept = "kept";
  EXPECT_FALSE(SetEncryptedPassphraseFromPlaintext(kept, "x", path));
  EXPECT_EQ(kept, "kept");
}

}  // namespace
}  // namespace kelvo::crypto

/*
 * Pins the stored forms of the encryption key and of the payloads it produces. Published vectors
 * first check the two ciphers, secret box and AES-GCM, and then pass through DecryptBytes, which
 * ties the ciphers to the payload layout. Later tests cover the key's text forms, payload lengths,
 * payloads with and without a leading tag byte, and the error for each kind of damage. Data
 * already encrypted depends on these layouts, so a change here makes it unreadable.
 */
#include "crypto/key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "expect_result.h"

using namespace std::string_literals;

namespace kelvo::crypto {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

std::string Hex(std::string_view h) {
  return HexDecode(h).value();
}
// Points into the string without copying, so the string must outlive the use of the pointer.
const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The secret-box vector published with NaCl and carried in libsodium's own tests (secretbox.c).
const std::string kBoxKey = Hex("1b27556473e985d462cd51197a9a46c76009549eac6474f206c4ee0844f68389");
const std::string kBoxNonce = Hex("69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37");
const std::string kBoxPlain =
    Hex("be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d45e6c61296cdc"
        "3c0123"
        "3561f41db66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a024a838f21af1fde048977eb48f59f"
        "fd4924"
        "ca1c60902e52f0a089bc76897040e082f937763848645e0705");
const std::string kBoxSealed =
    Hex("f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c531a1186ac0df"
        "c17c98"
        "dce87b4da7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8ab932164548e526ae90224368517acf"
        "eabd6b"
        "b3732bc0e9da99832b61ca01b6de56244a9e88d5f9b37973f622a43d14a6599b1f654cb45a74e355a5");

// Material whose first 32 bytes are `cipher_key`, the rest a fixed filler.
std::unique_ptr<Key> KeyWith(const std::string& cipher_key) {
  std::string m = cipher_key;
  // Key material must be kKeySize bytes long, although the ciphers tested here use its first 32.
  // The filler wraps modulo 256.
  for (size_t i = m.size(); i < kKeySize; ++i) m += static_cast<char>(i * 7);
  return Key::FromMaterial(m);
}

TEST(KnownAnswer, SecretBox) {
  EXPECT_EQ(HexEncode(SecretBoxSeal(U(kBoxKey), kBoxNonce, kBoxPlain).value()), HexEncode(kBoxSealed));
  EXPECT_EQ(SecretBoxOpen(U(kBoxKey), kBoxNonce, kBoxSealed).value(), kBoxPlain);
  // The same vector through the payload form: nonce, then tag and ciphertext, in Base64.
  EXPECT_EQ(KeyWith(kBoxKey)->DecryptBytes(Base64Encode(kBoxNonce + kBoxSealed)).value(), kBoxPlain);
}

TEST(KnownAnswer, AesGcm) {
  // Test cases 13 to 15 of the GCM submission to NIST (AES-256, no additional data).
  struct Case {
    const char *key, *iv, *plain, *cipher, *tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16ae"
       "df5aa0d"
       "e657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61"
       "e6393"
       "ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    std::string key = Hex(c.key), iv = Hex(c.iv), plain = Hex(c.plain);
    // GcmSeal returns the ciphertext with the tag behind it. For the first row, with empty text,
    // the tag is the whole output.
    EXPECT_EQ(HexEncode(GcmSeal(U(key), iv, plain).value()), std::string(c.cipher) + c.tag);
    std::string payload = "\x02" + iv + Hex(c.cipher) + Hex(c.tag);
    EXPECT_EQ(KeyWith(key)->DecryptBytes(Base64Encode(payload)).value(), plain);
  }
}

TEST(KeyText, MaskingRoundTrip) {
  std::string material;
  // 31 is odd, so each run of 256 steps yields every byte value once, and the 512 bytes hold each
  // value twice.
  for (size_t i = 0; i < kKeySize; ++i) material += static_cast<char>((i * 31 + 5) & 0xFF);
  std::string hex = Key::FromMaterial(material)->HexString();
  ASSERT_EQ(hex.size(), 1024u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hex, HexEncode(material));  // stored masked, never as the material itself

  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The Base64 text encodes the masked bytes, as the hex text does, not the raw material. All
  // three texts must give the same key.
  std::string b64 = Base64Encode(HexDecode(hex).value());
  for (const std::string& text : {hex, upper, b64}) {
    auto key = NewKeyFromBytes(text);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ((*key)->HexString(), hex);
  }
  // Same key, same decryption.
  auto enc = Key::FromMaterial(material)->EncryptBytes("v").value();
  EXPECT_EQ((*NewKeyFromBytes(b64))->DecryptBytes(enc).value(), "v");
}

TEST(KeyText, Errors) {
  std::string hex = Key::FromMaterial(std::string(kKeySize, 'k'))->HexString();
  // There is a length floor at 384 characters, then a choice between hex and Base64. One digit
  // less than 1024 still counts as hex and fails as odd; with an exclamation mark at offset 9 the
  // message is also the hex decoder's. Two digits more decode to 513 bytes.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "Encryption keys must be 512 bytes when decoded"},
      {std::string(383, 'a'), "Encryption keys must be 512 bytes when decoded"},
      // 384 characters pass the floor, decode as hex to 192 bytes.
      {std::string(384, 'a'), "Encryption keys must be 512 bytes when decoded"},
      // The line feed makes it Base64, which skips the line feed and gives 768 bytes.
      {hex + "\n", "Encryption keys must be 512 bytes when decoded"},
      {hex.substr(0, 1023), "failed to decode secret: odd length hex string"},
      {hex.substr(0, 9) + "!" + hex.substr(10), "failed to decode secret: invalid byte at offset 9"},
      {hex + "00", "Encryption keys must be 512 bytes when decoded"},
  };
  for (const auto& c : cases) {
    auto key = NewKeyFromBytes(c.text);
    ASSERT_FALSE(key) << c.text.size();
    EXPECT_EQ(key.error().message, c.error) << c.text.size();
  }
}

class PayloadTest : public ::testing::Test {
 protected:
  std::unique_ptr<Key> key = Key::Random().value();
};

TEST_F(PayloadTest, SecretBoxLayoutAndLength) {
  // A payload is 24 nonce bytes, 16 tag bytes and the text. Base64 turns each started group of 3
  // bytes into 4 characters: for n = 1, 41 bytes make 14 groups and 56 characters. The small
  // lengths cover every remainder of 3.
  for (size_t n : {0, 1, 2, 3, 4, 100, 1000}) {
    std::string plain(n, 'p');
    std::string text = key->EncryptBytes(plain).value();
    EXPECT_EQ(text.size(), 4 * ((40 + n + 2) / 3)) << n;
    std::string payload = Base64Decode(text).value();
    ASSERT_EQ(payload.size(), 40 + n);
    EXPECT_EQ(key->DecryptBytes(text).value(), plain);
  }
  EXPECT_EQ(key->Encrypt("").value().size(), 56u);

  // Nonce first, then the NaCl box (tag before ciphertext) under the first 32 key bytes.
  std::string material(kKeySize, '\0');
  // Each of the first 256 bytes differs from the others, so a cipher key taken from a different
  // offset among them would not open the box.
  for (size_t i = 0; i < kKeySize; ++i) material[i] = static_cast<char>(i);
  auto known = Key::FromMaterial(material);
  std::string payload = Base64Decode(known->EncryptBytes("hello").value()).value();
  EXPECT_EQ(SecretBoxOpen(U(material), payload.substr(0, 24), payload.substr(24)).value(), "hello");
}

TEST_F(PayloadTest, FreshNoncesEachTime) {
  std::string a = key->Encrypt("same").value(), b = key->Encrypt("same").value();
  EXPECT_NE(a, b);
  EXPECT_EQ(key->Decrypt(a).value(), "same");
  EXPECT_EQ(key->Decrypt(b).value(), "same");
}

TEST_F(PayloadTest, AcceptedForms) {
  // The s suffix keeps the NUL inside the text; as a C string it would end after two characters.
  std::string plain = "pa\0ss\r"s;
  // AES-GCM: 2, nonce, ciphertext, tag.
  std::string fips = key->EncryptFIPS(plain).value();
  std::string fips_payload = Base64Decode(fips).value();
  EXPECT_EQ(fips_payload.size(), 1 + 12 + plain.size() + 16);
  EXPECT_EQ(fips_payload[0], '\x02');
  EXPECT_EQ(key->DecryptBytes(fips).value(), plain);
  // Tagged secret box: 1, then the untagged payload.
  std::string untagged = Base64Decode(key->EncryptBytes(plain).value()).value();
  EXPECT_EQ(key->DecryptBytes(Base64Encode("\x01" + untagged)).value(), plain);
}

// The first byte of an untagged payload is a random nonce byte, so about 2 in 256 such payloads
// begin with a value that is also a tag. They must still open as untagged boxes, or stored values
// would fail at random.
TEST(Payload, UntaggedBoxWhoseNonceStartsLikeATag) {
  std::string material(kKeySize, '\x11');
  auto key = Key::FromMaterial(material);
  for (char first : {'\x01', '\x02'}) {
    std::string nonce = std::string(1, first) + std::string(23, '\x5a');
    std::string payload = nonce + SecretBoxSeal(U(material), nonce, "fallback value of some length").value();
    EXPECT_EQ(key->DecryptBytes(Base64Encode(payload)).value(), "fallback value of some length")
        << int(first);
  }
}

TEST_F(PayloadTest, DecryptionErrors) {
  std::string good = Base64Decode(key->EncryptBytes("secret").value()).value();
  // The 21 characters make this payload 1 + 12 + 21 + 16 = 50 bytes. That is above the 40-byte
  // minimum of an untagged box, so damage to it is reported as a failed decryption and not as a
  // short payload.
  std::string gcm = Base64Decode(key->EncryptFIPS("a longer secret value").value()).value();
  auto flip = [](std::string s, size_t i) {
    s[i] ^= 0x01;
    return Base64Encode(s);
  };
  // In `good`, bytes 0 to 23 are the nonce, 24 to 39 the tag and the rest ciphertext, which places
  // the flips at 0, 30 and 42. Tag 1 with 39 bytes is 40 in total, enough for an untagged box, so
  // it fails in decryption. Tag 2 with 28 bytes has the size of an AES-GCM payload for an empty
  // text, yet is reported as too short once it does not open.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"not base64!", "invalid decryption payload: illegal base64 data at input byte 3"},
      {"", "Payload is too short to be encrypted"},
      {Base64Encode(std::string(39, 'x')), "Payload is too short to be encrypted"},
      {Base64Encode("\x01" + std::string(39, 'x')), "Decryption failed"},
      {Base64Encode("\x01" + std::string(30, 'x')), "Payload is too short to be encrypted"},
      {Base64Encode("\x02" + std::string(28, 'x')), "Payload is too short to be encrypted"},
      {flip(good, 0), "Decryption failed"},   // nonce
      {flip(good, 30), "Decryption failed"},  // tag
      {flip(good, 42), "Decryption failed"},  // ciphertext
      {Base64Encode(good + "x"), "Decryption failed"},
      {Base64Encode(good.substr(0, good.size() - 1)), "Decryption failed"},
      {flip(gcm, gcm.size() - 1), "Decryption failed"},
      {flip(gcm, 5), "Decryption failed"},
  };
  for (const auto& c : cases) {
    auto got = key->DecryptBytes(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
  // A wrong key gives the same message as damaged data.
  auto other = Key::Random().value();
  EXPECT_EQ(FailureOf(other->DecryptBytes(Base64Encode(good))).message, "Decryption failed");
}

}  // namespace
}  // namespace kelvo::crypto

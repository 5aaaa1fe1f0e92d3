/*
 * Checks the Base64 and hex codecs in both directions, with the exact offset each decoder reports
 * for bad input, and that wiping a string clears its memory before emptying it.
 */
#include "crypto/encoding.h"

#include <gtest/gtest.h>

#include "expect_result.h"

namespace kelvo::crypto {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

TEST(Base64, KnownTexts) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"},
                            {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c[0]), c[1]);
    EXPECT_EQ(Base64Decode(c[1]).value(), c[0]);
  }
  // Line breaks are skipped wherever they stand.
  EXPECT_EQ(Base64Decode("Zm\r\n9v\nYg==\n").value(), "foob");
}

// The offset is where decoding could not go on. Zg stops at 2, the end of the text, because its
// padding is missing; Zm=== stops at 4, since two signs already complete the group. The URL
// alphabet fails at its first character.
TEST(Base64, Errors) {
  struct Case {
    const char* text;
    size_t at;
  } cases[] = {
      {"Zm9v!", 4}, {"Zg", 2},    {"Zg=", 3},   {"Z===", 1},      {"Zm9vYg==Zg==", 8},
      {"Zm9vY", 5}, {"Zm9=v", 4}, {"Zm===", 4}, {"Zm9v Zm9v", 4}, {"-_-_", 0},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, "illegal base64 data at input byte " + std::to_string(c.at)) << c.text;
  }
}

TEST(Hex, RoundTripAndErrors) {
  // The length 4 is passed because the first byte is NUL, where a plain C string would end.
  EXPECT_EQ(HexEncode(std::string("\x00\x9f\xff"
                                  "J",
                                  4)),
            "009fff4a");
  EXPECT_EQ(HexDecode("009FfF4a").value(), std::string("\x00\x9f\xff"
                                                       "J",
                                                       4));
  // A bad digit is reported before an odd length: abz has both and names offset 2.
  const char* cases[][2] = {{"0g", "invalid byte at offset 1"},
                            {"abc", "odd length hex string"},
                            {"abz", "invalid byte at offset 2"},
                            {"g0", "invalid byte at offset 0"}};
  for (const auto& c : cases) EXPECT_EQ(FailureOf(HexDecode(c[0])).message, c[1]) << c[0];
}

TEST(Wipe, ZeroesThenEmpties) {
  std::string s = "secret";
  const char* data = s.data();
  Wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(std::string(data, 6), std::string(6, '\0'));  // small-string buffer stays owned by s
}

}  // namespace
}  // namespace kelvo::crypto

#include "records/json_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvo::records::scan {
namespace {

// Writes every event down, so two readings can be compared.
struct Log {
  std::string events;
  void Null() { events += "n "; }
  void Bool(bool b) { events += b ? "t " : "f "; }
  void Number(const nlohmann::json& v) { events += "#" + v.dump() + " "; }
  void String(std::string_view s) { events += "s:" + std::string(s) + " "; }
  void Key(std::string_view k) { events += "k:" + std::string(k) + " "; }
  void StartObject() { events += "{ "; }
  void EndObject() { events += "} "; }
  void StartArray() { events += "[ "; }
  void EndArray() { events += "] "; }
  size_t Mark() const { return events.size(); }
  void Rollback(size_t mark) { events.resize(mark); }
};

struct Outcome {
  std::string events, error;
};

Outcome Whole(std::string_view text) {
  Log log;
  auto r = Read(text, log);
  return {log.events, r ? "" : r.error().message};
}

Outcome Pieces(std::string_view text, const std::vector<size_t>& cuts) {
  Log log;
  Stream<Log> s(log);
  size_t at = 0;
  for (size_t cut : cuts) {
    s.Feed(text.substr(at, cut - at));
    at = cut;
  }
  s.Feed(text.substr(at));
  auto r = s.Finish();
  return {log.events, r ? "" : r.error().message};
}

// The texts cover every state of the outer two levels, values below them, and the ways text can be broken
// at each of them.
const char* kTexts[] = {
    R"({"Sources":[{"id":1,"name":"a\"b\\","x":[1,{"y":null}]},{"id":2}],"more":true})",
    R"( { "a" : [ 1 , -2.5e3 , true , false , null , "t" , [ ] , { } ] , "b" : { "c" : "d" } } )",
    R"([[1,[2,[3]]],{"k":{"k":"v"}},"\ud83d\ude00\u00e9",0])",
    "{\"a\":\"\xc3\xa9\xff\"}",
    R"("top")",
    "123",
    "-0.5e-2",
    "true",
    "null",
    " [ ] ",
    "{}",
    // broken
    "",
    " ",
    "{",
    "[",
    R"({"a")",
    R"({"a":)",
    R"({"a":1)",
    R"({"a":1,)",
    "[1,",
    "[1",
    "[1,]",
    "{,}",
    R"({"a" 1})",
    R"({"a":1 "b":2})",
    "[1 2]",
    "[tru]",
    "[nul",
    "[truex]",
    "[nullnull]",
    "[1-2]",
    "1 2",
    "{} x",
    "[01]",
    "[-]",
    R"(["a\q"])",
    "[\"tab\there\"]",
    R"(["open)",
    R"({"a":[{"b":"\ud800)",
    "[1.]",
    "[1e]",
    "[.5]",
    "}",
    "]",
    R"({"a":{"b":[1,}]}})",
    R"({"a":[1}})",
    "[\"x\"y]",
};

TEST(JsonStream, SameEventsAndErrorsAsTheWholeText) {
  for (std::string_view text : kTexts) {
    Outcome want = Whole(text);
    // Every single cut, every pair of cuts, and a byte at a time.
    for (size_t a = 0; a <= text.size(); ++a) {
      for (size_t b = a; b <= text.size(); ++b) {
        Outcome got = Pieces(text, {a, b});
        ASSERT_EQ(got.events, want.events) << text << " cut at " << a << ", " << b;
        ASSERT_EQ(got.error, want.error) << text << " cut at " << a << ", " << b;
      }
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < text.size(); ++i) every.push_back(i);
    Outcome got = Pieces(text, every);
    EXPECT_EQ(got.events, want.events) << text;
    EXPECT_EQ(got.error, want.error) << text;
  }
}

TEST(JsonStream, LongListInRandomPieces) {
  std::string text = R"({"Sources":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ',';
    text +=
        R"({"id":)" + std::to_string(i) + R"(,"name":"source-)" + std::to_string(i) +
        R"(\u00e9\"\nplain text after an escape","created":"2023-04-05T06:07:08Z","order":null,"deep":[[[{"x":"]}"}]]]})";
  }
  text += "]}";
  Outcome want = Whole(text);
  ASSERT_EQ(want.error, "");
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < text.size(); at += 1 + rng() % (round % 2 ? 3000 : 30000)) cuts.push_back(at);
    Outcome got = Pieces(text, cuts);
    EXPECT_EQ(got.events, want.events);
    EXPECT_EQ(got.error, "");
  }
  // Each element is read as soon as it has arrived: with all but the last byte fed, only the end is missing.
  Log log;
  Stream<Log> s(log);
  for (size_t at = 0; at + 1 < text.size(); at += 4096)
    s.Feed(std::string_view(text).substr(at, std::min<size_t>(4096, text.size() - 1 - at)));
  EXPECT_EQ(log.events + "} ", want.events);
}

// Nesting is bounded in pieces as in the whole text (and a pending value never waits for the deep rest).
TEST(JsonStream, DeepNesting) {
  std::string deep = "{\"x\":" + std::string(5000, '[') + "1";
  Outcome want = Whole(deep);
  EXPECT_NE(want.error.find("nesting too deep"), std::string::npos);
  for (size_t cut : {1, 6, 300, 700, 2000}) EXPECT_EQ(Pieces(deep, {cut}).error, want.error) << cut;
}

}  // namespace
}  // namespace kelvo::records::scan

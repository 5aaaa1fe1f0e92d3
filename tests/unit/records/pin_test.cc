/*
 * Checks when a source pin is locked to a transaction and how pins are written as text and as
 * JSON. A pin is filled from JSON or by its short constructor, and Locked then decides what Guid
 * and EncodeV1 return. Lists of pins add a compact text form and pointers for changing pins in
 * place. The payload test puts such a list into a request body and follows its optional snapshot.
 */
#include "records/pin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/strings.h"

namespace kelvo::records {
namespace {

// A pin as the server resolves it.
SourceTxPin Pin(int type, bool locked, const std::string& source, const std::string& macro,
                uint64_t source_id = 0, uint64_t tx_id = 0, const std::string& guid = "") {
  SourceTxPin p;
  // One name serves as both source and source_name, so a test can't tell which of the two a method
  // returned.
  auto j = nlohmann::json{{"source", source},      {"tx", macro},     {"source_id", source_id},
                          {"source_name", source}, {"tx_id", tx_id},  {"source_guid", guid},
                          {"source_type", type},   {"locked", locked}};
  // ASSERT_TRUE returns without a value and would not compile in a function that returns a pin.
  EXPECT_TRUE(FromJson(j, p));
  return p;
}

// A locked pin gives its source_guid and is written as source_id:tx_id, such as 3:438. A floating
// one gives its source name and is written as name:snapshot, or by name alone when the snapshot
// equals the date passed in.
TEST(SourceTxPin, LockingGuidAndVersion1Text) {
  constexpr int kLocal = 0, kCran = 1, kCurated = 2, kGit = 3, kPyPI = 4, kBiocInternal = 5, kBioc = 7;
  struct Case {
    SourceTxPin pin;
    const char* date;
    bool locked;
    const char* guid;
    const char* v1;
  } cases[] = {
      // Sources the server owns are always fixed to their transaction, whatever was asked.
      {Pin(kLocal, false, "local", "438", 3, 438, "g-local"), "2020-10-25", true, "g-local", "3:438"},
      {Pin(kGit, false, "git", "", 4, 9, "g-git"), "2020-10-25", true, "g-git", "4:9"},
      {Pin(kCurated, false, "cur", "7", 8, 7, "g-cur"), "2020-10-25", true, "g-cur", "8:7"},
      // Mirrors float unless asked to lock.
      {Pin(kCran, false, "cran", "2021-03-08", 1, 77), "2020-10-25", false, "cran", "cran:2021-03-08"},
      {Pin(kCran, false, "cran", "2021-03-08", 1, 77), "2021-03-08", false, "cran", "cran"},
      {Pin(kCran, true, "cran", "2021-03-08", 1, 77, "g-cran"), "2021-03-08", true, "g-cran", "1:77"},
      // An empty snapshot that differs from the date still gets its separator.
      {Pin(kPyPI, false, "pypi", "", 2, 5), "2020-10-25", false, "pypi", "pypi:"},
      {Pin(kPyPI, false, "pypi", "", 2, 5), "", false, "pypi", "pypi"},
      // Bioconductor: a snapshot locks; without one it floats and is written by name alone.
      {Pin(kBioc, false, "bioc-3.11", "12", 6, 12, "g-bioc"), "2020-10-25", true, "g-bioc", "6:12"},
      {Pin(kBioc, false, "bioc-3.11", "", 6, 12), "2020-10-25", false, "bioc-3.11", "bioc-3.11"},
      {Pin(kBiocInternal, false, "bioc-3.11-bioc", "12", 7, 12), "2020-10-25", false, "bioc-3.11-bioc",
       "bioc-3.11-bioc"},
      {Pin(kBiocInternal, true, "bioc-3.11-bioc", "", 7, 12, "g-int"), "2020-10-25", true, "g-int", "7:12"},
  };
  // The two Bioconductor types differ: snapshot "12" locks kBioc, but kBiocInternal floats with it
  // and locks when the flag is set.
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%s type %d", c.pin.Source.c_str(), c.pin.SourceType().value));
    EXPECT_EQ(c.pin.Locked(), c.locked);
    EXPECT_EQ(c.pin.Guid(), c.guid);
    EXPECT_EQ(c.pin.EncodeV1(c.date), c.v1);
  }
}

TEST(SourceTxPins, ToStringSourcesAndPointers) {
  SourceTxPins none;
  EXPECT_EQ(none.ToString(), "");
  EXPECT_TRUE(none.Sources().empty());

  SourceTxPins pins{{Pin(0, false, "local", "438", 3, 438), Pin(1, false, "cran", "", 5, 12)}};
  EXPECT_EQ(pins.ToString(), "3-438_5-12");
  EXPECT_EQ(pins.Sources(), (std::vector<uint64_t>{3, 5}));
  // The pointers refer to the elements of pins, so changes made through them show in the list
  // itself. AddMacro replaces transaction 12 by 99, and the change to Local makes the mirror pin
  // locked.
  auto ptrs = pins.Pointers();
  ASSERT_EQ(ptrs.size(), 2u);
  ptrs[1]->AddMacro(99);
  ptrs[1]->AddType(SourceType{SourceType::Local});
  EXPECT_EQ(pins.ToString(), "3-438_5-99");
  EXPECT_TRUE(pins.pins[1].Locked());
}

TEST(SourceTxPin, JsonKeepsMemberOrderAndLeavesOutAMissingTimestamp) {
  SourceTxPin p;
  // The upper-case key is accepted on reading and written back in lower case.
  ASSERT_TRUE(
      FromJson(nlohmann::json::parse(
                   R"({"SOURCE":"cran","tx":"2021-03-08","source_id":1,"source_name":"cran","tx_id":77,)"
                   R"("source_guid":"g","source_type":1,"timestamp":"2021-03-08T00:00:00Z","locked":true})"),
               p));
  EXPECT_EQ(json::Encode(ToJson(p), 0),
            R"({"source":"cran","tx":"2021-03-08","source_id":1,"source_name":"cran","tx_id":77,)"
            R"("source_guid":"g","source_type":1,"timestamp":"2021-03-08T00:00:00Z","locked":true})");

  SourceTxPin bare("local", "");
  // The stored flag is what gets written. It is false here, although Locked() answers true for the
  // local pins in the table above.
  EXPECT_EQ(json::Encode(ToJson(bare), 0),
            R"({"source":"local","tx":"","source_id":0,"source_name":"","tx_id":0,"source_guid":"",)"
            R"("source_type":0,"locked":false})");
}

TEST(SourceTxPin, MalformedTimestampFails) {
  // These are JSON tokens spliced into the text as they stand, so the list covers strings that are
  // no time and values that are no string. A missing timestamp is fine, a malformed one is not.
  for (const char* ts : {R"("yesterday")", R"("2021-13-08T00:00:00Z")", "12", "true"}) {
    SourceTxPin p;
    EXPECT_FALSE(
        FromJson(nlohmann::json::parse(std::string(R"({"source":"cran","timestamp":)") + ts + "}"), p))
        << ts;
  }
}

TEST(CreateUrlPayload, SnapshotOnlyWithADate) {
  CreateUrlPayload p{"r", std::nullopt, SourceTxPins{{SourceTxPin("cran", "2020-11-06")}}, true};
  EXPECT_EQ(json::Encode(ToJson(p), 0),
            R"({"repo":"r","pins":[{"source":"cran","tx":"2020-11-06","source_id":0,"source_name":"",)"
            R"("tx_id":0,"source_guid":"","source_type":0,"locked":false}],"locked":true})");
  auto t = ParseTime("2020-11-06T00:00:00Z");
  ASSERT_TRUE(t);
  p.Snapshot = *t;
  // An empty list of pins is still written, as [], whereas an absent snapshot loses its key.
  p.Pins = {};
  EXPECT_EQ(json::Encode(ToJson(p), 0),
            R"({"repo":"r","snapshot":"2020-11-06T00:00:00Z","pins":[],"locked":true})");
}

}  // namespace
}  // namespace kelvo::records

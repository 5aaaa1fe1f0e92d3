/*
 * Checks how two token filter settings become a URL query string and how token records pass to and
 * from JSON. The decoded record is encoded again, so one sample exercises both directions, and a
 * field of the wrong type has to fail the decode.
 */
#include "records/token.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelvo::records {
namespace {

TEST(TokenFilters, QueryText) {
  // Values outside the named settings, such as 7 and -1, add no parameter, just like kFilterNone.
  // The question mark appears only when some parameter follows.
  struct Case {
    FilterSetting revoked, expired;
    const char* want;
  } cases[] = {
      {kFilterNone, kFilterNone, ""},
      {kFilterYes, kFilterNone, "?revoked=yes"},
      {kFilterNone, kFilterNo, "?expired=no"},
      {kFilterNo, kFilterNo, "?revoked=no&expired=no"},
      {kFilterNone, kFilterYes, "?expired=yes"},
      {7, -1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filtersToQueryParams(c.revoked, c.expired), c.want);
}

TEST(TokenRecords, PayloadAndListingJson) {
  EXPECT_EQ(json::Encode(ToJson(TokenCreatePayload{{"*"}, "all", 0}), 0),
            R"({"sources":["*"],"description":"all","expires_after_duration":0})");

  TokenWithMetadata t;
  ASSERT_TRUE(FromJson(
      nlohmann::json::parse(R"({"guid":"09185576-4D37-4049-B16A-BF96B2ED6602","description":"d","created":5,)"
                            R"("expires":0,"info":{"b":1,"a":2},"revoked":true,"allow_all_sources":false,)"
                            R"("sources":[{"id":1,"name":"local","type":0}]})"),
      t));
  EXPECT_EQ(t.Guid.String(), "09185576-4d37-4049-b16a-bf96b2ed6602");
  ASSERT_TRUE(t.Sources && t.Sources->size() == 1);
  auto v = ToJson(t);
  ASSERT_TRUE(v);
  auto text = json::Encode(*v, 0);
  // The comparison stops before sources. If that key were absent, find would return npos and the
  // whole text would be compared.
  EXPECT_EQ(text.substr(0, text.find(R"(,"sources")")),
            R"({"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","description":"d","created":5,"expires":0,)"
            R"("info":{"a":2,"b":1},"revoked":true,"allow_all_sources":false)");

  // A time that is not a number does not decode.
  EXPECT_FALSE(FromJson(nlohmann::json::parse(R"({"created":"2024-03-05T14:07:09Z"})"), t));
}

}  // namespace
}  // namespace kelvo::records

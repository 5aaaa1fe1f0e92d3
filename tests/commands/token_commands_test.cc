// create token, list tokens and revoke token through the command tree.
#include <gmock/gmock.h>

#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to CommandTest; the tests set its `zone`, `clock` and `out_room` directly before a
// run.
class TokenCommands : public CommandTest {};

// The marks '.', '-', '_' and '~' need no escaping in a URL, so the revoke tests can append the
// secret to a path as it stands.
const std::string kSecret = "kv1.SeCrEt-token_value.~x";
// Must stay below kSecret: objects at namespace scope in one file are initialized in order, and
// this one reads it.
const std::string kCreated =
    R"({"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","description":"d","created":1700000000,"expires":0,)"
    R"("info":null,"revoked":false,"token":")" +
    kSecret + R"("})";
// Goes to standard error, so that redirecting standard output captures the token and nothing else.
const std::string kNotice =
    "Generated an access token. Be sure to record this token immediately since you will not be able to "
    "retrieve "
    "it later.\n";

// Expected request line with its body. `sources` is finished JSON text and `ns` the lifetime in
// nanoseconds. The description is fixed, so callers must pass --description=d.
std::string CreateBody(const std::string& sources, int64_t ns) {
  return R"(POST /__api__/tokens {"sources":)" + sources + R"(,"description":"d","expires_after_duration":)" +
         std::to_string(ns) + "}";
}

// A lifetime of 0 on the wire means the token never expires; it is sent both without --expires and
// for "never", which is matched after trimming and without regard to case. Other values become
// nanoseconds: 2h45m is 2 * kH + 45 * kH / 60 = 9,900,000,000,000. Repeated --sources flags add up
// in order.
TEST_F(TokenCommands, CreateSendsTheLifetimeAndPrintsOnlyTheToken) {
  // The fixture's zone is UTC: calendar days are whole days.
  constexpr int64_t kH = 3600LL * 1000000000LL;
  struct Case {
    std::vector<std::string> flags;
    std::string sources;
    int64_t ns;
  } cases[] = {
      {{"--sources=a,b"}, R"(["a","b"])", 0},
      {{"--sources=a", "--sources=b,c", "--expires=NEVER"}, R"(["a","b","c"])", 0},
      // Split at every comma: quotes are part of the names.
      {{R"(--sources="a,b")"}, R"(["\"a","b\""])", 0},
      {{"--sources=*", "--expires= never\t"}, R"(["*"])", 0},
      {{"--sources=a", "--expires=5h"}, R"(["a"])", 5 * kH},
      {{"--sources=a", "--expires=1.5h"}, R"(["a"])", 3 * kH / 2},
      {{"--sources=a", "--expires=2h45m"}, R"(["a"])", 2 * kH + 45 * kH / 60},
      {{"--sources=a", "--expires=300ms"}, R"(["a"])", 300000000},
      {{"--sources=a", "--expires=20d"}, R"(["a"])", 480 * kH},
      {{"--sources=a", "--expires=+1d"}, R"(["a"])", 24 * kH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Starts the case afresh, so that its one expected request is not mixed with those of the case
    // before.
    Reset();
    Answer("POST", "/__api__/tokens", 200, kCreated);
    std::vector<std::string> args{"create", "token", "--description=d"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.status, 0);
    // Comparing both streams in full shows that the token goes to one and the notice to the other,
    // with nothing else on either.
    EXPECT_EQ(r.out, kSecret + "\n");
    EXPECT_EQ(r.err, kNotice);
    EXPECT_EQ(Sent(), std::vector<std::string>{CreateBody(c.sources, c.ns)});
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(Request(r, 0).Header("Content-Type"), "application/json");
  }

  Reset();
  Answer("POST", "/__api__/tokens", 200, kCreated);
  // -q and --quiet drop the notice, and -o json does not wrap the token: the output is the same
  // bare line, so scripts can read it either way.
  EXPECT_TRUE(Printed(Run({"create", "token", "--sources=a", "--description=d", "-q"}), kSecret + "\n"));
  EXPECT_TRUE(Printed(Run({"-o", "json", "create", "token", "--sources=a", "--description=d", "--quiet"}),
                      kSecret + "\n"));
}

// Days are counted on the calendar of the context's zone from the context's "now": across a change of the
// clocks a day is 23 or 25 hours.
TEST_F(TokenCommands, CreateCountsDaysOnTheZonesCalendar) {
  // Nanoseconds in an hour, the unit in which the expected lifetimes below are written.
  constexpr int64_t kH = 3600LL * 1000000000LL;
  zone = Zone(kBerlin);
  // `now` is in Unix seconds. From 2024-03-20 13:00 CET, 20 days lead to 2024-04-09 13:00 CEST:
  // the wall clock reads the same but one hour was skipped, so 480 - 1 = 479 hours. In October an
  // hour is repeated, which gives 481. The 2d case ends before the change and stays at 48.
  struct Case {
    int64_t now;
    const char* expires;
    int64_t ns;
  } cases[] = {
      {1710936000, "20d", 479 * kH},  // 2024-03-20 13:00 CET; summer time from 2024-03-31
      {1729425600, "20d", 481 * kH},  // 2024-10-20 14:00 CEST; winter time from 2024-10-27
      {1729425600, "2d", 48 * kH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " " + c.expires);
    Reset();
    Answer("POST", "/__api__/tokens", 200, kCreated);
    // The clock is fixed because the length of "20d" depends on the day it is counted from.
    clock = FixedClock(c.now);
    auto r =
        Run({"create", "token", "--description=d", "--sources=a", std::string("--expires=") + c.expires});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Sent(), std::vector<std::string>{CreateBody(R"(["a"])", c.ns)});
  }
}

// A whole number followed by "d" is read as days; the rest goes to a duration parser that knows no
// "d", hence the error for "1d12h". Spaces are trimmed for "never" but not for durations, so "5h "
// fails. Zero is refused in all its spellings because 0 in the request would mean a token that
// never expires.
TEST_F(TokenCommands, CreateRefusesBadExpiriesBeforeAnyRequest) {
  // The large values fail at different stages. "99999999999h" overflows 64-bit nanoseconds, the
  // 20-digit day count does not fit an integer at all, and "999999999d" parses as a number but
  // yields a lifetime that is out of range.
  struct Case {
    const char* expires;
    const char* why;
  } cases[] = {
      {"tomorrow", R"(time: invalid duration "tomorrow")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"5w", R"(time: unknown unit "w" in duration "5w")"},
      {"1d12h", R"(time: unknown unit "d" in duration "1d12h")"},
      {"5h now", R"(time: unknown unit "h now" in duration "5h now")"},
      {"5h ", R"(time: unknown unit "h " in duration "5h ")"},
      {"", R"(time: invalid duration "")"},
      {"99999999999h", R"(time: invalid duration "99999999999h")"},
      {"99999999999999999999d", R"(strconv.Atoi: parsing "99999999999999999999": value out of range)"},
      {"999999999d", R"(the expiry "999999999d" is out of range)"},
      {"-5h", R"(the expiry "-5h" is negative)"},
      {"-2d", R"(the expiry "-2d" is negative)"},
      {"0", R"(the expiry "0" is zero; use --expires=never for a token that never expires)"},
      {"0s", R"(the expiry "0s" is zero; use --expires=never for a token that never expires)"},
      {"0d", R"(the expiry "0d" is zero; use --expires=never for a token that never expires)"},
      {"0h0m", R"(the expiry "0h0m" is zero; use --expires=never for a token that never expires)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    Reset();
    // The route would hand out a token, so a bad value that slipped through would show up as a
    // success and a recorded request.
    Answer("POST", "/__api__/tokens", 200, kCreated);
    auto r =
        Run({"create", "token", "--sources=a", "--description=d", std::string("--expires=") + c.expires});
    EXPECT_TRUE(Failed(r, std::string("Error parsing flag \"expires\": ") + c.why, false));
    EXPECT_TRUE(Sent().empty());
  }
}

// Covers three stages: the server refuses, the server answers without a usable token, and a
// required flag is missing before anything is sent.
TEST_F(TokenCommands, CreateFailuresPrintNoToken) {
  // The server's refusal, and an answer without a token, leave standard output empty.
  Answer("POST", "/__api__/tokens", 400, R"({"code":14,"error":"The parameter is invalid."})");
  EXPECT_TRUE(Failed(Run({"create", "token", "--sources=nope", "--description=d"}),
                     "The parameter is invalid.", false));
  Reset();
  // Status 200 with an empty token must still fail; otherwise the command would print a blank line
  // and look successful.
  Answer("POST", "/__api__/tokens", 200, R"({"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","token":""})");
  EXPECT_TRUE(Failed(Run({"create", "token", "--sources=a", "--description=d"}),
                     "The server's answer holds no token.", false));
  Reset();
  // No route is set after the reset, and the last check shows that none was needed: the missing
  // description is found first.
  auto r = Run({"create", "token", "--sources=a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("\"description\" not set"));
  EXPECT_TRUE(Sent().empty());
}

// 2024-03-30 12:00 UTC is still winter time in Berlin; the clocks go forward on 2024-03-31.
const std::string kTokens =
    R"([{"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","description":"ci <upload>","created":1711800000,)"
    R"("expires":1712059200,"info":{"by":"admin"},"revoked":false,"allow_all_sources":false,)"
    R"("sources":[{"id":1,"name":"local","type":0},{"id":2,"name":"git","type":3}]},)"
    R"({"guid":"11111111-2222-4333-8444-555555555555","description":"all","created":1711800000,"expires":0,)"
    R"("info":null,"revoked":true,"allow_all_sources":true,"sources":null},)"
    R"({"guid":"aaaaaaaa-2222-4333-8444-555555555555","description":"","created":0,"expires":0,)"
    R"("info":null,"revoked":false,"allow_all_sources":false,"sources":[]}])";

// A token the server made but nobody received must be revoked: the error names it by its GUID (by the
// description given when the answer has none), never by the secret.
TEST_F(TokenCommands, CreateWhoseTokenCannotBeWrittenSaysToRevokeIt) {
  // The system's text for a full device. It comes before the advice on revoking, and after the
  // notice when --quiet is absent.
  const std::string full = "Error: write /dev/stdout: no space left on device\n";
  const std::string by_guid =
      "A token with GUID 09185576-4d37-4049-b16a-bf96b2ed6602 was created but could not be written; revoke "
      "it with \"kelvo revoke token --guid=09185576-4d37-4049-b16a-bf96b2ed6602\".\n";
  // "d e" has to come from the command line, since the answer used with this text has an empty
  // description.
  const std::string by_description =
      "A token with the description \"d e\" was created but could not be written; find its GUID with "
      "\"kelvo list tokens\" and revoke it.\n";
  // An answer with a token but no GUID, the one case where the error cannot name the token
  // directly.
  const std::string no_guid = R"({"description":"","token":")" + kSecret + R"("})";
  // `room` is how many bytes standard output takes before a write fails. With 5, the first five
  // characters of the secret get out. With kSecret.size() the whole secret does, but the missing
  // line end still counts as a failed write and the advice to revoke is given.
  struct Case {
    std::string answer, quiet;
    size_t room;
    std::string out, err;
  } cases[] = {
      {kCreated, "", 0, "", kNotice + full + by_guid},
      {kCreated, "--quiet", 0, "", full + by_guid},
      {kCreated, "--quiet", 5, kSecret.substr(0, 5), full + by_guid},
      {kCreated, "--quiet", kSecret.size(), kSecret, full + by_guid},  // all but the line end
      {no_guid, "--quiet", 0, "", full + by_description},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + std::to_string(c.room));
    Reset();
    Answer("POST", "/__api__/tokens", 200, c.answer);
    out_room = c.room;
    std::vector<std::string> args{"create", "token", "--sources=a", "--description=d e"};
    // An empty string would reach the command as an argument of its own, so it is left out.
    if (!c.quiet.empty()) args.push_back(c.quiet);
    auto r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    // The exact comparison also proves that the secret does not appear on standard error, even
    // when part of it was already written to standard output.
    EXPECT_EQ(r.err, c.err);
    // The command only advises: it sends the create request and no DELETE of its own.
    EXPECT_EQ(Sent().size(), 1u);
  }
}

// The abbreviation is chosen for each instant, not for the moment of the run. In the first record
// 1711800000 is 12:00 UTC on 2024-03-30 and prints as 13:00 CET, while 1712059200 is 12:00 UTC on
// 2024-04-02 and prints as 14:00 CEST.
TEST_F(TokenCommands, ListShowsLocalTimesWithTheAbbreviationOfEachInstant) {
  zone = Zone(kBerlin);
  Answer("GET", "/__api__/tokens", 200, kTokens);
  // An expiry of 0 prints as "never", but a creation time of 0 is a real instant, 01:00 CET on
  // 1970-01-01. The sources column shows "*" when all sources are allowed, even with a null list,
  // and "none" for an empty list.
  EXPECT_TRUE(Printed(Run({"list", "tokens"}),
                      "Tokens:\n"
                      "  GUID: 09185576-4d37-4049-b16a-bf96b2ed6602, Description: ci <upload>, Expiry: "
                      "2024-04-02 14:00:00 CEST, "
                      "Revoked: false, Source(s): local,git, Created: 2024-03-30 13:00:00 CET\n"
                      "  GUID: 11111111-2222-4333-8444-555555555555, Description: all, Expiry: never, "
                      "Revoked: true, Source(s): *, "
                      "Created: 2024-03-30 13:00:00 CET\n"
                      "  GUID: aaaaaaaa-2222-4333-8444-555555555555, Description: , Expiry: never, Revoked: "
                      "false, Source(s): none, "
                      "Created: 1970-01-01 01:00:00 CET\n"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/tokens"});

  // New York is already on summer time on 2024-03-30, so here both instants of the same record
  // show EDT.
  zone = Zone(kNewYork);
  EXPECT_THAT(Run({"list", "tokens"}).out,
              HasSubstr("Expiry: 2024-04-02 08:00:00 EDT, Revoked: false, Source(s): local,git, Created: "
                        "2024-03-30 08:00:00 EDT"));
}

TEST_F(TokenCommands, ListJsonKeepsTheServersRecords) {
  // Cuts kTokens down to its first record: find gives the position of that record's closing brace,
  // + 1 keeps the brace, and "]" closes the array again.
  Answer("GET", "/__api__/tokens", 200, kTokens.substr(0, kTokens.find(R"(},{"guid":"11)") + 1) + "]");
  EXPECT_TRUE(Printed(Run({"-o", "json", "list", "tokens"}),
                      R"([
  {
    "guid": "09185576-4d37-4049-b16a-bf96b2ed6602",
    "description": "ci \u003cupload\u003e",
    "created": 1711800000,
    "expires": 1712059200,
    "info": {
      "by": "admin"
    },
    "revoked": false,
    "allow_all_sources": false,
    "sources": [
      {
        "id": 1,
        "name": "local",
        "created": "0001-01-01T00:00:00Z",
        "last_sync": null,
        "type": 0,
        "version": "",
        "tran_create": null,
        "replaced_by": null,
        "order": null
      },
      {
        "id": 2,
        "name": "git",
        "created": "0001-01-01T00:00:00Z",
        "last_sync": null,
        "type": 3,
        "version": "",
        "tran_create": null,
        "replaced_by": null,
        "order": null
      }
    ]
  }
]
)"));
  // The plain list treats an empty array and null alike, while JSON output keeps the difference.
  for (auto [body, human, json] : {std::tuple{"[]", "No tokens available.\n", "[]\n"},
                                   std::tuple{"null", "No tokens available.\n", "null\n"}}) {
    Reset();
    Answer("GET", "/__api__/tokens", 200, body);
    EXPECT_TRUE(Printed(Run({"list", "tokens"}), human));
    EXPECT_TRUE(Printed(Run({"-o", "json", "list", "tokens"}), json));
  }
}

// The query holds only filters with a value, so "--revoked=" sends none. When both are set,
// `revoked` comes before `expired`.
TEST_F(TokenCommands, ListFilters) {
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  } cases[] = {
      {{"--revoked=yes"}, "?revoked=yes"},
      {{"--expired=no"}, "?expired=no"},
      {{"--expired=yes"}, "?expired=yes"},
      {{"--revoked=no", "--expired=no"}, "?revoked=no&expired=no"},
      {{"--revoked="}, ""},
  };
  for (const auto& c : cases) {
    Reset();
    Answer("GET", "/__api__/tokens", 200, "[]");
    std::vector<std::string> args{"list", "tokens"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Printed(Run(args), "No tokens available.\n"));
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET /__api__/tokens" + c.query});
  }
  Reset();
  // Both values are bad, but only --revoked is reported, because it is checked first. "Yes" fails
  // since the match is case-sensitive.
  EXPECT_TRUE(Failed(Run({"list", "tokens", "--revoked=Yes", "--expired=maybe"}),
                     "Invalid value Yes for --revoked. Value values are 'yes' and 'no'.", false));
  EXPECT_TRUE(Failed(Run({"list", "tokens", "--expired=1"}),
                     "Invalid value 1 for --expired. Value values are 'yes' and 'no'.", false));
  EXPECT_TRUE(Sent().empty());
}

// The bodies are a time given as text, a number too large for a calendar date, an object where an
// array belongs, and text that is not JSON. The second one decodes, so its error can name the
// token by its GUID.
TEST_F(TokenCommands, ListRefusesMalformedTimes) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"([{"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","created":"2024-03-30T12:00:00Z"}])",
       "cannot decode the server's token list: "},
      {R"([{"guid":"09185576-4d37-4049-b16a-bf96b2ed6602","created":1,"expires":9223372036854775807}])",
       "The server's token 09185576-4d37-4049-b16a-bf96b2ed6602 has an unusable expiry time: "},
      {R"({"tokens":[]})", "cannot decode the server's token list: "},
      {"not json", "cannot decode the server's token list: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reset();
    Answer("GET", "/__api__/tokens", 200, c.body);
    auto r = Run({"list", "tokens"});
    EXPECT_EQ(r.status, 1);
    // Not even the "Tokens:" heading may be printed before the bad time is found.
    EXPECT_EQ(r.out, "");
    // Only the beginning is compared; the detail after the last colon is left open.
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: " + c.error));
  }
}

// The token becomes one path segment. A slash turns into %2F, so "../status" cannot reach another
// route, and a percent sign into %25, so "a%2Fb" goes out as "a%252Fb" and decodes back to what
// was typed. Bytes outside ASCII are escaped one by one: C3 A9 becomes %C3%A9. The marks + = : @
// are legal in a segment and stay.
TEST_F(TokenCommands, RevokeByGuidOrToken) {
  const std::string kGuid = "09185576-4d37-4049-b16a-bf96b2ed6602";
  const std::string kRevoked = R"({"guid":")" + kGuid + R"("})";
  struct Case {
    std::string flag, path;
  } cases[] = {
      {"--guid=" + kGuid, "/__api__/tokens/" + kGuid},
      // Tokens of the usual alphabet go as they are; anything that could leave the segment is escaped.
      {"--token=" + kSecret, "/__api__/tokens/" + kSecret},
      {"--token=ab+c=:@", "/__api__/tokens/ab+c=:@"},
      {"--token=../status", "/__api__/tokens/..%2Fstatus"},
      {"--token=a%2Fb c?d#e", "/__api__/tokens/a%252Fb%20c%3Fd%23e"},
      {"--token=t\xC3\xA9st", "/__api__/tokens/t%C3%A9st"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    Reset();
    Answer("DELETE", c.path, 200, kRevoked);
    // The GUID printed comes from the server's answer, since a user who passes --token has not
    // given one.
    EXPECT_TRUE(Printed(Run({"revoke", "token", c.flag}), "Revoked token with GUID: " + kGuid + "\n"));
    EXPECT_EQ(Sent(), std::vector<std::string>{"DELETE " + c.path});
  }
}

TEST_F(TokenCommands, RevokeChecksAndErrors) {
  EXPECT_TRUE(Failed(Run({"revoke", "token"}), "You must provide either a --guid or --token value.", true));
  // Neither value is checked yet: "x" is no GUID, but the conflict between the two flags is
  // reported first.
  EXPECT_TRUE(Failed(Run({"revoke", "token", "--guid=x", "--token=y"}),
                     "You may not provide both --guid and --token values.", true));
  // A GUID is validated locally, so "abc" fails on its length of 3 without a request.
  auto r = Run({"revoke", "token", "--guid=abc"});
  EXPECT_TRUE(Failed(r, "Invalid GUID value provided: invalid UUID length: 3", false));
  EXPECT_TRUE(Sent().empty());

  // The token never shows in an error, not even where the server or the transport names the URL.
  Answer("DELETE", "/__api__/tokens/" + kSecret, 404,
         R"({"code":38,"error":"Failed to load token )" + kSecret + R"("})");
  r = Run({"revoke", "token", "--token=" + kSecret});
  // The server's message repeats the secret; the command replaces it with "[token]" and leaves the
  // rest of the text alone.
  EXPECT_TRUE(Failed(r, "Failed to load token [token]", false));
  Reset();
  // The connection is dropped without an answer, so this error comes from the client's side, where
  // the URL contains the secret.
  server().AddRoute(Route{.method = "DELETE", .path = "/__api__/tokens/" + kSecret, .drop = true});
  r = Run({"revoke", "token", "--token=" + kSecret});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Both checks are needed: the placeholder shows that the error did mention the token, and the
  // second check that no unmasked copy is left beside it.
  EXPECT_THAT(r.err, HasSubstr("[token]"));
  EXPECT_THAT(r.err, Not(HasSubstr(kSecret)));
}

}  // namespace
}  // namespace kelvo::testing

// url create and url explain through the command tree.
#include <gmock/gmock.h>

#include "commands/harness.h"

namespace kelvo::testing {
namespace {

using ::testing::HasSubstr;

// Runs both subcommands against canned server replies and checks two sides: what the user sees and
// which requests went out. A typical test sets a reply with Answer, runs an argument list with
// Run, judges the result with Printed or Failed, and compares Sent with the full list of expected
// requests. Loops over cases call Reset first so that requests of one case do not count in the
// next; the loop that expects no request at all leaves it out on purpose. Expected texts shared
// between tests are constants built from the same identifier as the reply.
class UrlCommands : public CommandTest {};

// Both values are pasted in as they are, so a caller whose value holds a quote must pass it
// already escaped for JSON, as the split-at-comma case does.
std::string PinJson(const std::string& source, const std::string& tx) {
  // The fields the user cannot set are still expected in the request, as zeros, empty strings and
  // false. There is no timestamp key, although pins in replies may have one.
  return R"({"source":")" + source + R"(","tx":")" + tx +
         R"(","source_id":0,"source_name":"","tx_id":0,"source_guid":"","source_type":0,"locked":false})";
}

const std::string kUpsi = "2020-11-06+Y3JhbjoyMDIwLTExLTA2LDM6NDM4";
// Built from kUpsi during start-up. Constants in one source file are initialized in the order they
// are written, so kUpsi has to stay above this one and kCreatedHuman.
const std::string kCreatedShort =
    R"({"upsi":")" + kUpsi + R"(","example":"http://pm/cran/)" + kUpsi +
    R"(","short_url":"s1",)"
    R"("short_example":"http://pm/cran/s1","pins":[{"source":"cran","tx":"2020-11-06","source_id":1,)"
    R"("source_name":"cran","tx_id":77,"source_guid":"g","source_type":1,"timestamp":"2020-11-06T00:00:00Z",)"
    R"("locked":false}]})";
// The human form of kCreatedShort. The pins of the reply do not show up here, and the block about
// the short URL is there because short_url is not empty.
const std::string kCreatedHuman =
    "Created URL Identifier: " + kUpsi + "\nExample URL: http://pm/cran/" + kUpsi +
    "\n\nAlternative Short URL Identifier: s1\nExample Short URL: http://pm/cran/s1\n"
    "\nTo explain a URL identifier, run the command:\nkelvo url explain --url=" +
    kUpsi + "\n";
const std::string kNote =
    "Info: no --date flag passed. The latest date among your --snapshot flags will be used as the --date "
    "argument.\n\n";

// Pins keep the order of the flags, and two --snapshot flags give the same pins as one flag with a
// comma between the values.
TEST_F(UrlCommands, CreateSendsThePinsAndTheDate) {
  struct Case {
    std::vector<std::string> flags;
    // The snapshot key is present only when --date was given, widened to midnight UTC: 2020-11-06
    // becomes 2020-11-06T00:00:00Z. Without --date the key is left out, even though the note
    // speaks of a date taken from the pins.
    std::string body;
    // True for the cases that pass --snapshot without --date.
    bool note;
  } cases[] = {
      {{"--repo=all", "--date=2020-11-06"},
       R"({"repo":"all","snapshot":"2020-11-06T00:00:00Z","pins":[],"locked":false})",
       false},
      {{"--repo=r", "--snapshot=cran:2020-11-06", "--snapshot=local:5566"},
       R"({"repo":"r","pins":[)" + PinJson("cran", "2020-11-06") + "," + PinJson("local", "5566") +
           R"(],"locked":false})",
       true},
      {{"--repo=r", "--snapshot=cran:2020-11-06,local:5566", "--lock"},
       R"({"repo":"r","pins":[)" + PinJson("cran", "2020-11-06") + "," + PinJson("local", "5566") +
           R"(],"locked":true})",
       true},
      {{"--repo=r", "--date=2020-11-06", "--snapshot=cran"},
       R"({"repo":"r","snapshot":"2020-11-06T00:00:00Z","pins":[)" + PinJson("cran", "") +
           R"(],"locked":false})",
       false},
      // Split at every comma: quotes are part of the values.
      {{"--repo=r", "--date=2020-11-06", R"(--snapshot="cran,local:1")"},
       R"({"repo":"r","snapshot":"2020-11-06T00:00:00Z","pins":[)" + PinJson(R"(\"cran)", "") + "," +
           PinJson("local", R"(1\")") + R"(],"locked":false})",
       false},
      {{"--repo=r", "--snapshot=bioc-3.11"},
       R"({"repo":"r","pins":[)" + PinJson("bioc-3.11", "") + R"(],"locked":false})",
       true},
      {{"--repo=r", "--date=2020-02-29", "--snapshot=bioc-3.11:12"},
       R"({"repo":"r","snapshot":"2020-02-29T00:00:00Z","pins":[)" + PinJson("bioc-3.11", "12") +
           R"(],"locked":false})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    Reset();
    Answer("POST", "/__api__/url", 200, kCreatedShort);
    std::vector<std::string> args{"url", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Printed(Run(args), (c.note ? kNote : "") + kCreatedHuman));
    // Comparing the whole list also proves that create sends one request and no more.
    EXPECT_EQ(Sent(), std::vector<std::string>{"POST /__api__/url " + c.body});
    // The note belongs to the human form only ("human" exactly).
    Reset();
    Answer("POST", "/__api__/url", 200, kCreatedShort);
    // The output format is an option of the root command, so it goes in front of "url". The
    // upper-case spelling still selects the human text but drops the note, even in the cases where
    // c.note is true.
    args.insert(args.begin(), "--output-format=HUMAN");
    EXPECT_TRUE(Printed(Run(args), kCreatedHuman));
  }
}

TEST_F(UrlCommands, CreateOutputForms) {
  // An empty short_url and null pins are a valid answer: the short URL block disappears and the
  // hint about explain follows directly.
  Answer("POST", "/__api__/url", 200,
         R"({"upsi":"u1","example":"http://pm/r/u1","short_url":"","pins":null})");
  EXPECT_TRUE(
      Printed(Run({"url", "create", "--repo=r", "--date=2020-11-06"}),
              "Created URL Identifier: u1\nExample URL: http://pm/r/u1\n\nTo explain a URL identifier, run "
              "the command:\nkelvo url explain --url=u1\n"));
  Reset();
  Answer("POST", "/__api__/url", 200, kCreatedShort);
  // No --date is passed here, yet no note is expected: anything before the opening brace would
  // break the JSON for whoever parses it.
  EXPECT_TRUE(Printed(Run({"-o", "json", "url", "create", "--repo=r", "--snapshot=cran:2020-11-06"}),
                      R"({
  "upsi": ")" + kUpsi + R"(",
  "example": "http://pm/cran/)" +
                          kUpsi + R"(",
  "short_url": "s1",
  "short_example": "http://pm/cran/s1",
  "pins": [
    {
      "source": "cran",
      "tx": "2020-11-06",
      "source_id": 1,
      "source_name": "cran",
      "tx_id": 77,
      "source_guid": "g",
      "source_type": 1,
      "timestamp": "2020-11-06T00:00:00Z",
      "locked": false
    }
  ]
}
)"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"POST /__api__/url "
                                             R"({"repo":"r","pins":[)" +
                                             PinJson("cran", "2020-11-06") + R"(],"locked":false})"});
}

// Each bad flag set must be refused on the client side. The date cases cover month 13, a 29
// February outside a leap year, a one-digit month and a full timestamp.
TEST_F(UrlCommands, CreateChecksEverythingBeforeAnyRequest) {
  const std::string kRules =
      "The --snapshot value '%s' is invalid. Snapshots follow these rules:\n\n- Sources other than "
      "bioconductor "
      "sources should provide both components, 'source:snapshot'\n- EXCEPTION: if --date flag is provided, "
      "you may "
      "omit the :snapshot component. In this case, providing\n  --snapshot=sourcename flags can be used to "
      "reorder "
      "sources in the output.\n- Bioconductor source snapshots may provide a snapshot id as an integer. Date "
      "aliases are not\n  valid for Bioconductor sources.\n";
  // Puts the value in place of the %s, which sits at offsets 22 and 23: the text before it is 22
  // characters long and the rest resumes at 24.
  auto rules = [&](const std::string& v) { return kRules.substr(0, 22) + v + kRules.substr(24); };
  struct Case {
    std::vector<std::string> flags;
    // Where several snapshots are given, the message names the one that breaks the rules: cran:1
    // is fine, so local is reported. A bare source name needs --date unless it has the bioc-3.11
    // form, while "cran:" with nothing after the colon fails even with --date.
    std::string error;
  } cases[] = {
      {{"--repo=r", "--date=2020-13-01"},
       "URL contains invalid date value or format '2020-13-01'; YYYY-MM-DD required"},
      {{"--repo=r", "--date=2021-02-29"},
       "URL contains invalid date value or format '2021-02-29'; YYYY-MM-DD required"},
      {{"--repo=r", "--date=2020-1-06"},
       "URL contains invalid date value or format '2020-1-06'; YYYY-MM-DD required"},
      {{"--repo=r", "--date=2020-11-06T00:00:00Z"},
       "URL contains invalid date value or format '2020-11-06T00:00:00Z'; YYYY-MM-DD required"},
      {{"--repo=r"},
       "Neither the --date nor the --snapshot flags were provided. One or both are required to specify the "
       "target "
       "repository state."},
      {{"--repo=", "--date=2020-11-06"}, "repo value required"},
      {{"--repo=r", "--snapshot=cran"}, rules("cran")},
      {{"--repo=r", "--snapshot=bioc-3.11-bioc"}, rules("bioc-3.11-bioc")},
      {{"--repo=r", "--date=2020-11-06", "--snapshot=cran:"}, rules("cran:")},
      {{"--repo=r", "--date=2020-11-06", "--snapshot=a:b:c"}, rules("a:b:c")},
      {{"--repo=r", "--snapshot=cran:1", "--snapshot=local"}, rules("local")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args{"url", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_TRUE(Failed(Run(args), c.error, false));
  }
  // Checked once after the loop. With no Reset in between, a request sent by any of the cases
  // would still be in the list.
  EXPECT_TRUE(Sent().empty());
}

const std::string kExplainId = "2020-10-25+Y3JhbjoyMDIxLTAzLTA4LDM6NDM4";
// Each pin differs in a way that matters to the output: a timestamp, a source number that differs
// from its name, an empty tx, and a bioc source with an integer snapshot.
const std::string kPins =
    R"([{"source":"cran","tx":"2021-03-08","source_id":1,"source_name":"cran","tx_id":77,"source_guid":"g1",)"
    R"("source_type":1,"timestamp":"2021-03-08T00:00:00Z","locked":false},)"
    R"({"source":"3","tx":"438","source_id":3,"source_name":"local <a&b>","tx_id":438,"source_guid":"g3",)"
    R"("source_type":0,"locked":false},)"
    R"({"source":"cran","tx":"","source_id":1,"source_name":"cran","tx_id":80,"source_guid":"g1",)"
    R"("source_type":1,"locked":true},)"
    R"({"source":"bioc-3.11","tx":"12","source_id":6,"source_name":"bioc-3.11","tx_id":12,"source_guid":"g6",)"
    R"("source_type":7,"locked":false}])";

TEST_F(UrlCommands, ExplainBothForms) {
  Answer("GET", "/__api__/url/" + kExplainId, 200, kPins);
  // The human form shows source_name rather than source, so "3" appears as "local <a&b>", and an
  // empty tx becomes N/A. The locked mark is not a copy of the locked field: the second and fourth
  // pins have it false and are still marked, and the only unmarked pin is the one with a
  // timestamp.
  EXPECT_TRUE(Printed(Run({"url", "explain", "--url=" + kExplainId}),
                      "URL Identifier " + kExplainId +
                          ": \n"
                          " - Source: cran\n   Snapshot: 2021-03-08\n\n"
                          " - Source: local <a&b>\n   Snapshot: 438 (locked)\n\n"
                          " - Source: cran\n   Snapshot: N/A (locked)\n\n"
                          " - Source: bioc-3.11\n   Snapshot: 12 (locked)\n\n"));
  EXPECT_TRUE(Printed(
      Run({"-o", "json", "url", "explain", "--url=" + kExplainId}),
      "[\n"
      R"( {"source":"cran","tx":"2021-03-08","source_id":1,"source_name":"cran","tx_id":77,"source_guid":"g1",)"
      R"("source_type":1,"timestamp":"2021-03-08T00:00:00Z","locked":false},)"
      "\n"
      R"( {"source":"3","tx":"438","source_id":3,"source_name":"local \u003ca\u0026b\u003e","tx_id":438,)"
      R"("source_guid":"g3","source_type":0,"locked":false},)"
      "\n"
      R"( {"source":"cran","tx":"","source_id":1,"source_name":"cran","tx_id":80,"source_guid":"g1",)"
      R"("source_type":1,"locked":true},)"
      "\n"
      R"( {"source":"bioc-3.11","tx":"12","source_id":6,"source_name":"bioc-3.11","tx_id":12,"source_guid":"g6",)"
      R"("source_type":7,"locked":false})"
      "\n]\n"));
  // Both output forms make the same request, hence two equal entries.
  EXPECT_EQ(Sent(), std::vector<std::string>(2, "GET /__api__/url/" + kExplainId));

  // An empty list and null look alike to a human reader, but JSON output keeps them apart.
  for (auto [body, human, json] : {std::tuple{"[]", "URL Identifier x: \n", "[]\n"},
                                   std::tuple{"null", "URL Identifier x: \n", "null\n"}}) {
    Reset();
    Answer("GET", "/__api__/url/x", 200, body);
    EXPECT_TRUE(Printed(Run({"url", "explain", "--url=x"}), human));
    EXPECT_TRUE(Printed(Run({"-o", "json", "url", "explain", "--url=x"}), json));
  }
}

TEST_F(UrlCommands, ExplainEscapesTheIdentifierAsOneSegment) {
  struct Case {
    // A slash becomes %2F, so "../tokens" cannot climb to another path. A percent sign is escaped
    // too, turning a%2F into a%252F, and non-ASCII text is escaped byte by byte: é gives %C3%A9.
    // The plus, equals, colon and at signs stay as they are.
    std::string id, path;
  } cases[] = {
      {"2020-10-25+Y3Jh=:@._~", "/__api__/url/2020-10-25+Y3Jh=:@._~"},
      {"../tokens", "/__api__/url/..%2Ftokens"},
      {"a%2F b?c#d", "/__api__/url/a%252F%20b%3Fc%23d"},
      {"\xC3\xA9t\xC3\xA9", "/__api__/url/%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Reset();
    Answer("GET", c.path, 200, "[]");
    // The heading repeats the identifier as typed; the escaping is for the request path alone.
    EXPECT_TRUE(Printed(Run({"url", "explain", "--url=" + c.id}), "URL Identifier " + c.id + ": \n"));
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET " + c.path});
  }
}

TEST_F(UrlCommands, ExplainErrors) {
  const std::string kHtml = "<html><body>Not Found</body></html>";
  struct Case {
    int status;
    // The error key is matched whatever its case, as "ERROR" shows. A non-empty body without a
    // usable error text, such as HTML or a numeric error, is quoted in the long message, while an
    // empty one gets a short message chosen by status. A 200 reply must still decode: 30 February
    // or an empty body fails.
    std::string body, error;
  } cases[] = {
      {400, R"({"code":14,"ERROR":"invalid URL: must be in 'YYYY-MM-DD+<id>' format"})",
       "invalid URL: must be in 'YYYY-MM-DD+<id>' format"},
      // A 503 with a JSON body is the body's text, not the general unavailable message.
      {503, R"({"error":"starting up","code":0})", "starting up"},
      {503, "", "The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon."},
      {404, "", "Error: expected status 200, instead received 404"},
      {500, kHtml,
       "404 response for identifier 'bad id'. This usually means the identifier is not formatted "
       "correctly.\n\nRaw "
       "response body was: " +
           kHtml + "\n"},
      {400, R"({"error":5})",
       "404 response for identifier 'bad id'. This usually means the identifier is not formatted "
       "correctly.\n\nRaw "
       "response body was: {\"error\":5}\n"},
      {200, R"([{"source":"cran","timestamp":"2021-02-30T00:00:00Z"}])",
       "Error parsing JSON response from server. Raw response was:\n\n"
       R"([{"source":"cran","timestamp":"2021-02-30T00:00:00Z"}])"},
      {200, "", "Error parsing JSON response from server. Raw response was:\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reset();
    // The reply is registered under the escaped path, because the space in "bad id" is sent as
    // %20.
    Answer("GET", "/__api__/url/bad%20id", c.status, c.body);
    EXPECT_TRUE(Failed(Run({"url", "explain", "--url=bad id"}), c.error, false));
  }
}

// One undecodable timestamp spoils the whole reply, even though the human form would not show the
// pins.
TEST_F(UrlCommands, CreateRefusesAnAnswerWithAMalformedTime) {
  Answer("POST", "/__api__/url", 200, R"({"upsi":"u1","pins":[{"source":"cran","timestamp":"yesterday"}]})");
  auto r = Run({"url", "create", "--repo=r", "--date=2020-11-06"});
  EXPECT_EQ(r.status, 1);
  // Decoding has to finish before anything is printed, so a failure leaves no half-written result
  // on standard output.
  EXPECT_EQ(r.out, "");
  // Only the fixed start of the message is checked; the decoder's own detail after the colon is
  // left open.
  EXPECT_THAT(r.err, HasSubstr("Error: cannot decode the server's new URL identifier: "));
}

}  // namespace
}  // namespace kelvo::testing

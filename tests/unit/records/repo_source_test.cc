/*
 * Checks the records for repositories, sources and audits, and the decoder that reads a source
 * list while its text arrives. Single records go through FromJson and ToJson. Lists go through
 * SourceListDecoder, which takes text by Feed and settles the outcome in Finish, either storing a
 * whole list or having passed records one by one to a callback. Because the list decoder reads the
 * text directly, several tests decode the same text both ways and demand equal members and
 * messages. Other tests hold scan::Parse against the documents nlohmann::json builds.
 */
#include "records/repo_source.h"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <random>

namespace kelvo::records {
namespace {

// A whole body through the decoder the client feeds piece by piece.
Result<void> DecodeSourceListText(std::string_view text, SourceListResponse& out) {
  // A single Feed of the whole text gives the result that the tests with pieces compare against.
  // The list reaches out in Finish, not before.
  SourceListDecoder<SourceRecord> d;
  d.Feed(text);
  return d.Finish(out.Sources);
}

TEST(RepoType, DecodeTable) {
  struct Case {
    const char* token;
    int want;  // -1: error
  } cases[] = {{"\"R\"", 0}, {"\"r\"", 0}, {"\"python\"", 1}, {"\"PyThOn\"", 1}, {"\"BIOCONDUCTOR\"", 2},
               {"2", -1},    {"null", -1}, {"\"cran\"", -1}};
  for (const auto& c : cases) {
    // No row expects 9, so a success that forgot to write the value can't pass, as it could for
    // "R" if the start were 0.
    RepoType t{9};
    auto r = FromJson(J(c.token), t);
    if (c.want < 0) {
      ASSERT_FALSE(r) << c.token;
      EXPECT_EQ(r.error().message, std::string("could not unmarshal RepoType value: ") + c.token);
    } else {
      ASSERT_TRUE(r) << c.token;
      EXPECT_EQ(t.value, c.want);
    }
  }
  // A value without a name is written as empty text instead of failing, and "" is not among the
  // names that decode.
  EXPECT_EQ(json::Encode(ToJson(RepoType{7}), 0), "\"\"");
  EXPECT_EQ(json::Encode(ToJson(RepoType{1}), 0), "\"Python\"");
}

TEST(RepoRecord, EncodeDeclarationOrderAndNullDescription) {
  RepoRecord r;
  r.Id = 3;
  r.Name = "a<b";
  r.Created = *ParseTime("2021-03-05T10:11:12.25+01:00");
  r.Type.value = RepoType::Bioconductor;
  // Without a second argument Encode indents by two spaces, while the calls that pass 0 get
  // compact text.
  EXPECT_EQ(json::Encode(ToJson(r)),
            "{\n  \"id\": 3,\n  \"name\": \"a\\u003cb\",\n  \"created\": \"2021-03-05T10:11:12.25+01:00\",\n"
            "  \"description\": null,\n  \"type\": \"Bioconductor\"\n}");
}

TEST(RepoRecord, DecodeIsLenient) {
  // Keys in any case, unknown keys ignored, a bad member reported while the others are still read.
  RepoRecord r;
  auto res = FromJson(J(R"({"ID": 4, "Name": "main", "extra": [1], "description": "Main", "type": 2})"), r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message, "could not unmarshal RepoType value: 2");
  EXPECT_EQ(r.Id, 4u);
  EXPECT_EQ(r.Name, "main");
  EXPECT_EQ(r.Description.String, "Main");
  // The refused 2 leaves the type at its default, even though 2 is the number of a known type: the
  // JSON form is the name.
  EXPECT_EQ(r.Type.value, 0);

  RepoRecord w;
  // Neither value is converted: "4" is not taken for a number nor 5 for a text, and both members
  // stay at their defaults.
  EXPECT_FALSE(FromJson(J(R"({"id": "4", "name": 5})"), w));
  EXPECT_EQ(w.Id, 0u);
  EXPECT_EQ(w.Name, "");
  EXPECT_FALSE(FromJson(J("[1]"), w));
  // null is accepted as a record with nothing set, while the array above is an error.
  EXPECT_TRUE(FromJson(J("null"), w));
}

TEST(SourceRecord, ZeroRecordAsRequestBody) {
  SourceRecord s;
  s.Name = "x";
  s.Type.value = SourceType::Git;
  // The GUID is set but absent from the expected text, since it is not part of the JSON written
  // for a source.
  s.Guid = *GUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(json::Encode(ToJson(s), 0),
            R"({"id":0,"name":"x","created":"0001-01-01T00:00:00Z","last_sync":null,"type":3,"version":"",)"
            R"("tran_create":null,"replaced_by":null,"order":null})");
  SourceRecordInput in{s, "2020-07-09"};
  // bioc_version is written once it has a value. The record above, where it is empty, leaves the
  // key out.
  in.Source.BiocVersion = "3.11";
  EXPECT_EQ(
      json::Encode(ToJson(in), 0),
      R"({"id":0,"name":"x","created":"0001-01-01T00:00:00Z","last_sync":null,"type":3,"version":"",)"
      R"("tran_create":null,"replaced_by":null,"order":null,"bioc_version":"3.11","pin":"2020-07-09"})");
}

TEST(SourceRecord, RoundTrip) {
  const char* text =
      R"({"id":12,"name":"bioc-3.11","created":"2020-01-01T00:00:00.000000001Z","last_sync":"2020-02-01T00:00:00-05:00",)"
      R"("type":7,"version":"v","tran_create":5,"replaced_by":null,"order":2,"bioc_version":"3.11"})";
  SourceRecord s;
  ASSERT_TRUE(FromJson(J(text), s));
  // The JSON key for Position is order.
  EXPECT_EQ(s.Position.Int64, 2);
  EXPECT_EQ(json::Encode(ToJson(s), 0), text);
}

TEST(SourceListResponse, NullAndMissingLists) {
  SourceListResponse r;
  ASSERT_TRUE(FromJson(J(R"({"Sources": null})"), r));
  // A null list and an empty one stay distinct: null leaves the optional unset, [] sets it to an
  // empty vector.
  EXPECT_FALSE(r.Sources.has_value());
  ASSERT_TRUE(FromJson(J(R"({"sources": []})"), r));
  ASSERT_TRUE(r.Sources.has_value());
  EXPECT_TRUE(r.Sources->empty());
  // A malformed element keeps its zero value and the rest are read.
  EXPECT_FALSE(FromJson(J(R"({"Sources": [{"id": 1, "name": "a"}, 7, {"id": 3, "name": "c"}]})"), r));
  ASSERT_EQ(r.Sources->size(), 3u);
  EXPECT_EQ((*r.Sources)[2].Name, "c");
  EXPECT_EQ((*r.Sources)[1].Id, 0u);
  EXPECT_EQ(json::Encode(ToJson(SourceListResponse{}), 0), R"({"Sources":null})");
}

TEST(SourceType, NamesAndPredicates) {
  // One row per value: name, then the predicates in the order of the columns below.
  struct Row {
    int v;
    const char* name;
    bool curated, cran, snap, bioc, pypi, remote, mirrored, aliased, internal, del, byob;
    int repo_type;
  } rows[] = {
      {0, "Local", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0},
      {1, "CRAN", 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
      {2, "Curated CRAN", 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {3, "Git", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0},
      {4, "PyPI", 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1},
      {5, "", 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0},
      {6, "CRAN Snapshot", 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {7, "Bioconductor", 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0},
      {8, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {-1, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  // Types 5, 8 and -1 have no name, yet 5 has predicates of its own, so an empty name does not
  // mean an unknown type. For 8 and -1 each predicate is false.
  for (const auto& r : rows) {
    SourceType t{static_cast<int16_t>(r.v)};
    SCOPED_TRACE(r.v);
    EXPECT_EQ(t.Name(), r.name);
    EXPECT_EQ(t.Curated(), r.curated);
    EXPECT_EQ(t.FromCRAN(), r.cran);
    EXPECT_EQ(t.FromCRANSnapshot(), r.snap);
    EXPECT_EQ(t.FromBioconductor(), r.bioc);
    EXPECT_EQ(t.FromPyPI(), r.pypi);
    EXPECT_EQ(t.FromRemote(), r.remote);
    EXPECT_EQ(t.Mirrored(), r.mirrored);
    EXPECT_EQ(t.Aliased(), r.aliased);
    EXPECT_EQ(t.Internal(), r.internal);
    EXPECT_EQ(t.CanDelete(), r.del);
    EXPECT_EQ(t.IsBringYourOwnBinaryEligible(), r.byob);
    // Bioconductor sources belong to repository type 0, which is R, and not to
    // RepoType::Bioconductor.
    EXPECT_EQ(t.RepoType().value, r.repo_type);
  }
  // The text names the types whose byob column is set, in alphabetical order.
  EXPECT_EQ(BringYourOwnBinaryEligibleTypes(), "Git and Local");
}

TEST(SourceRecord, BiocNames) {
  struct Case {
    int type;
    const char* name;
    const char* version;
    const char* path;
  } cases[] = {
      {7, "bioc-3.11", "3.11", ""},
      {7, "custom", "custom", ""},
      {5, "bioc-3.11-workflows", "3.11", "3.11/workflows"},
      {5, "bioc-3.11-data/experiment.2", "", "3.11/data/experiment"},
      {5, "bioc-3.11-data/annotation", "3.11", "3.11/data/annotation"},
      {5, "bioc-3.11-other", "", ""},
      {0, "bioc-3.11-workflows", "", ""},
      {3, "bioc-3.11", "", ""},
  };
  // For type 7 the version is the name without "bioc-", or the whole name if that prefix is
  // missing, and there is no path. Type 5 needs a known part after the version, so "other" gives
  // nothing. The name ending in ".2" yields a path but no version, so the two methods do not
  // accept the same names.
  for (const auto& c : cases) {
    SourceRecord s;
    s.Type.value = static_cast<int16_t>(c.type);
    s.Name = c.name;
    EXPECT_EQ(s.BiocVersionFromName(), c.version) << c.name;
    EXPECT_EQ(s.BiocPath(), c.path) << c.name;
  }
}

TEST(MacroAudit, RoundTripWithoutInternalMembers) {
  const char* text =
      R"({"id":9,"created":"2021-01-01T00:00:00Z","completed":null,"type":3,"tag":"t","source_id":2,"guid":"g",)"
      R"("packages_added":1,"packages_updated":null,"packages_archived":0,"packages_removed":null,"action":"a",)"
      R"("published_from":null,"published_to":"2021-01-02T00:00:00Z","result":-1})";
  MacroAudit a;
  ASSERT_TRUE(FromJson(J(text), a));
  // The JSON holds the number 3 and the name is derived from it.
  EXPECT_EQ(a.Type.Name(), "Sync");
  EXPECT_EQ(a.PublishedTo.Time.Format(), "2021-01-02T00:00:00Z");
  // null in packages_updated and 0 in packages_archived must both survive, so a missing count is
  // not turned into zero.
  EXPECT_EQ(json::Encode(ToJson(a), 0), text);
  EXPECT_EQ(MacroTransactionType{18}.Name(), "CLI Bring-Your-Own Binary Add");
  // Numbers without a name give empty text, not an error.
  EXPECT_EQ(MacroTransactionType{5}.Name(), "");
}

}  // namespace
}  // namespace kelvo::records

namespace kelvo::records {
namespace {

TEST(DecodeSourceListText, StreamsElements) {
  struct Case {
    const char* text;
    int count;  // -1: no list
    bool ok;
  } cases[] = {
      {R"({"Sources":[{"id":1,"name":"a"},{"id":2,"name":"b","type":7,"order":3}]})", 2, true},
      {R"({"other":{"Sources":[1]},"SOURCES":[{"id":1}]})", 1, true},  // only the top-level member counts
      {R"({"Sources":[{"id":1}],"Sources":null})", -1, true},          // the last duplicate wins
      {R"({"Sources":null})", -1, true},
      {R"({})", -1, true},
      {R"({"Sources":[null,[1],{"id":"x"},{"name":"ok"}]})", 4, false},
      {R"({"Sources":[{"id":1,"extra":{"a":[1,{"b":null}]},"more":[]}]})", 1,
       true},  // unknown members are passed over
      {R"({"Sources":[{"id":1,"name":{"a":1}}]})", 1, false},
      {R"({"Sources":"many"})", -1, false},
      {R"({"Sources":[{"id":1},)", -1, false},  // broken text: nothing is kept
      {R"([{"id":1}])", -1, false},
  };
  for (const auto& c : cases) {
    SourceListResponse out;
    auto r = DecodeSourceListText(c.text, out);
    // Success and the presence of a list are separate answers. A bad element makes the result an
    // error but still takes its place in the list, as in the row with 4 elements, while broken
    // text leaves no list at all.
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // -1 stands for no list, so that it can't be confused with an empty list, which would count 0.
    EXPECT_EQ(out.Sources ? static_cast<int>(out.Sources->size()) : -1, c.count) << c.text;
  }
  SourceListResponse out;
  ASSERT_TRUE(DecodeSourceListText(
      R"({"Sources":[{"id":1,"name":"a"},{"id":2,"name":"b","type":7,"order":3}]})", out));
  EXPECT_EQ((*out.Sources)[1].Name, "b");
  EXPECT_EQ((*out.Sources)[1].Type.value, 7);
  EXPECT_EQ((*out.Sources)[1].Position.Int64, 3);
}

TEST(DecodeSourceListText, AgreesWithTheRecordDecoder) {
  // Every member set, with keys as the server writes them and in other letter cases.
  const std::string element =
      R"({"id":12,"name":"bioc-3.11","created":"2020-01-01T00:00:00.5Z",)"
      R"("last_sync":"2020-02-01T00:00:00-05:00","type":7,"version":"v1","tran_create":5,"replaced_by":6,)"
      R"("order":2,"bioc_version":"3.11"})";
  std::string shouted = element;
  for (const char* k : {"\"id\"", "\"name\"", "\"last_sync\"", "\"order\"", "\"bioc_version\""}) {
    std::string key = k, upper = key;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The quotes are part of the search, so "id" matches the whole key and not letters inside
    // another one. The length does not change, which leaves the rest of the text in place.
    shouted.replace(shouted.find(key), key.size(), upper);
  }
  for (const std::string& text : {element, shouted}) {
    SourceRecord direct;
    ASSERT_TRUE(FromJson(J(text.c_str()), direct)) << text;
    json::Value all = ToJson(direct);
    for (const auto& [key, value] : all.items()) {
      // A member the text above does not set would compare equal while unread.
      EXPECT_FALSE(value.is_null() || value == 0 || value == "") << "not set in the test text: " << key;
    }
    SourceListResponse listed;
    ASSERT_TRUE(DecodeSourceListText("{\"Sources\":[" + text + "]}", listed)) << text;
    ASSERT_TRUE(listed.Sources && listed.Sources->size() == 1);
    // Comparing the encoded records covers each member that is written, without naming them one by
    // one.
    EXPECT_EQ(json::Encode(ToJson((*listed.Sources)[0]), 0), json::Encode(all, 0)) << text;
  }
}

// A list decoded while it arrives, in pieces cut anywhere, is the list decoded whole: elements cut short are
// read again without a trace of the first try, problems included.
TEST(SourceListDecoder, PiecesGiveTheWholeResult) {
  std::string text = R"({"Sources":[)";
  for (int i = 0; i < 300; ++i) {
    if (i) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"s\u00e9-)" + std::to_string(i) +
            R"(","created":"2023-04-05T06:07:08.5Z","last_sync":null,"type":)" + std::to_string(i % 8) + "}";
    // Three odd elements follow number 150: one with two bad members, an array and a null. Each
    // takes a place in the list, which gives 300 + 3 = 303.
    if (i == 150) text += R"(,{"id":"bad","created":"never"},[1],null)";
  }
  text += "]}";
  auto encode = [](const std::optional<std::vector<SourceRecord>>& list) {
    std::string all;
    for (const auto& s : *list) all += json::Encode(ToJson(s), 0) + "\n";
    return all;
  };
  SourceListResponse whole;
  auto want = DecodeSourceListText(text, whole);
  ASSERT_FALSE(want);  // the bad element
  ASSERT_TRUE(whole.Sources && whole.Sources->size() == 303);
  // A fixed seed makes the cuts the same on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    SourceListDecoder<SourceRecord> d;
    size_t step = 1 + rng() % 400;
    // substr shortens the last piece to what is left, so the step need not divide the length of
    // the text.
    for (size_t at = 0; at < text.size(); at += step) d.Feed(std::string_view(text).substr(at, step));
    std::optional<std::vector<SourceRecord>> got;
    auto r = d.Finish(got);
    ASSERT_FALSE(r);
    // An element cut in the middle is read more than once. The message must still be that of the
    // first real problem, not one caused by the cut.
    EXPECT_EQ(r.error().message, want.error().message);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(encode(got), encode(whole.Sources)) << "pieces of " << step;
  }
  // The listing form reads the same members.
  SourceListDecoder<SourceListing> d;
  for (size_t at = 0; at < text.size(); at += 7) d.Feed(std::string_view(text).substr(at, 7));
  std::optional<SourceListings> listed;
  (void)d.Finish(listed);
  // Finish reports the bad element here too, and the list is stored all the same, so the test goes
  // by the list and not by the result.
  ASSERT_TRUE(listed && listed->size() == whole.Sources->size());
  for (size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].Id, (*whole.Sources)[i].Id);
    EXPECT_EQ((*listed)[i].Name, (*whole.Sources)[i].Name);
    EXPECT_EQ((*listed)[i].Type, (*whole.Sources)[i].Type);
  }
}

// Read record by record, the decoder hands over the records of the whole list, in order, wherever the pieces
// are cut, and a stop ends the handing over.
TEST(SourceListDecoder, RecordByRecord) {
  std::string text = R"({"other":[1,{"a":2}],"Sources":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ',';
    text +=
        R"({"id":)" + std::to_string(i + 1) + R"(,"name":"n)" + std::to_string(i) + R"(\t\u00e9","type":1})";
    // Number 7 is the eighth record, so the null becomes the ninth and the bad element the tenth.
    // The stop further down relies on these places.
    if (i == 7) text += R"(,null,{"id":"bad"})";
  }
  text += "]}";
  SourceListResponse whole;
  auto want = DecodeSourceListText(text, whole);
  ASSERT_FALSE(want);
  ASSERT_EQ(whole.Sources->size(), 2002u);
  std::string want_names;
  for (const auto& s : *whole.Sources) want_names += std::to_string(s.Id) + " " + s.Name + "\n";
  // The largest step exceeds the length of the text and feeds it in one piece; the smallest cuts
  // between all bytes, inside escapes as well.
  for (size_t step : {1u, 3u, 64u, 5000u, 1000000u}) {
    SCOPED_TRACE(step);
    std::string names;
    SourceListDecoder<SourceListing> d([&](SourceListing& s) {
      names += std::to_string(s.Id) + " " + std::string(s.Name) + "\n";
      // Returning true asks for the next record.
      return true;
    });
    for (size_t at = 0; at < text.size(); at += step) d.Feed(std::string_view(text).substr(at, step));
    // With a callback there is no list to store, so Finish tells through a bool whether the text
    // held one.
    bool listed = false;
    auto r = d.Finish(listed);
    EXPECT_TRUE(listed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, want.error().message);
    EXPECT_EQ(names, want_names);
  }
  // A stop: nothing after it, and the problem so far is there for the caller that stopped.
  std::vector<std::string> seen;
  SourceListDecoder<SourceRecord> d([&](SourceRecord& s) {
    // The record is passed by mutable reference, so the callback may move its contents out.
    seen.push_back(std::move(s.Name));
    // The tenth call returns false, which stops the decoder right on the bad element.
    return seen.size() < 10;
  });
  for (size_t at = 0; at < text.size(); at += 100) d.Feed(std::string_view(text).substr(at, 100));
  EXPECT_TRUE(d.Stopped());
  EXPECT_FALSE(d.Problem());
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[9], "");  // the bad element, its name empty
  EXPECT_EQ(seen[8], "");  // null
  bool listed = false;
  // After a stop Finish reports success although a bad element was met and the end of the text was
  // never looked at. A caller that stops has to ask Problem() itself.
  EXPECT_TRUE(d.Finish(listed));
  EXPECT_TRUE(listed);
  // Feeding went on to the end of the text after the stop, without a further call.
  EXPECT_EQ(seen.size(), 10u);
  // What holds no list, and text that is not JSON.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"null", false},
               {R"({"Sources":null})", true},
               {"{}", true},
               {"[1]", false},
               {"{\"Sources\":[{}", false}};
  for (const auto& c : cases) {
    int calls = 0;
    SourceListDecoder<SourceRecord> e([&](SourceRecord&) { return ++calls, true; });
    e.Feed(c.text);
    // Starting from true shows that Finish writes the flag even when it fails.
    bool l = true;
    // A bare null is an error, whereas an object with a null or missing Sources is a valid answer
    // without a list.
    EXPECT_EQ(bool(e.Finish(l)), c.ok) << c.text;
    EXPECT_FALSE(l) << c.text;
  }
}

// The reader expects the keys of one element in the order of the element before. A key that differs from the
// expected one in a single byte, at any position, must not be taken for it.
TEST(DecodeSourceListText, ANearMissKeyIsNotTheExpectedOne) {
  struct Member {
    std::string key, value;
  } members[] = {{"id", "5"},
                 {"name", "\"v\""},
                 {"order", "5"},
                 {"version", "\"v\""},
                 {"last_sync", "\"2020-01-01T00:00:00Z\""},
                 {"tran_create", "5"},
                 {"bioc_version", "\"v\""}};
  const std::string blank = json::Encode(ToJson(SourceRecord{}), 0);
  for (const auto& m : members) {
    for (size_t at = 0; at < m.key.size(); ++at) {
      std::string near = m.key;
      // '#' occurs in none of the keys, so the changed key always differs from the real one. For
      // "id" this tries "#d" and "i#".
      near[at] = '#';
      // The first element sets the expected key and the second offers the near miss in the same
      // place, with a value that would be accepted if the key were.
      std::string text =
          "{\"Sources\":[{\"" + m.key + "\":" + m.value + "},{\"" + near + "\":" + m.value + "}]}";
      SourceListResponse out;
      ASSERT_TRUE(DecodeSourceListText(text, out)) << text;
      ASSERT_TRUE(out.Sources && out.Sources->size() == 2) << text;
      // If the real key left no trace in the record, the check below would pass without proving
      // anything.
      EXPECT_NE(json::Encode(ToJson((*out.Sources)[0]), 0), blank) << text;
      EXPECT_EQ(json::Encode(ToJson((*out.Sources)[1]), 0), blank) << text;
    }
  }
}

TEST(DecodeSourceListText, ArrayElementLeavesAZeroRecord) {
  SourceListResponse out;
  EXPECT_FALSE(
      DecodeSourceListText(R"({"Sources":[{"id":1,"name":"a"},["evil",5],{"id":3,"name":"c"}]})", out));
  ASSERT_TRUE(out.Sources && out.Sources->size() == 3);
  // The array holds a text and a number, the kinds that name and id take. Neither may end up in
  // the record, nor may "a" and 1 from the element before.
  EXPECT_EQ((*out.Sources)[1].Name, "");
  EXPECT_EQ((*out.Sources)[1].Id, 0u);
  EXPECT_EQ((*out.Sources)[2].Name, "c");
}

}  // namespace
}  // namespace kelvo::records

namespace kelvo::records {
namespace {

TEST(DecodeSourceListText, TextsAndNumbers) {
  struct Case {
    const char* text;
    const char* name;
    uint64_t id;
  } cases[] = {
      {R"({"Sources":[{"name":"a\"b\\c\/d\n\u00e9\ud83d\ude00"}]})", "a\"b\\c/d\n\xc3\xa9\xf0\x9f\x98\x80",
       0},
      {"{\"Sources\":[{\"name\":\"bad\xff\"}]}", "bad\xef\xbf\xbd", 0},  // invalid UTF-8 is replaced
      {R"({"Sources":[{"name":"\ud800x"}]})", "\xef\xbf\xbdx", 0},       // so is a lone surrogate
      {R"({"Sources":[{"name":"\udc00\ud800\u0041"}]})",
       "\xef\xbf\xbd\xef\xbf\xbd"
       "A",
       0},
      {R"( { "Sources" : [ { "ID" : 18446744073709551615 , "Name" : "" } ] } )", "", UINT64_MAX},
      {R"({"Sources":[{"id":-1,"name":"neg"}]})", "neg", 0},
      {R"({"Sources":[{"id":1.0,"name":"f"}]})", "f", 0},
      {R"({"Sources":[{"id":99999999999999999999999,"name":"big"}]})", "big", 0},
      {R"({"Sources":[{"id":1e999,"name":"huge"}]})", "huge", 0},
  };
  for (const auto& c : cases) {
    SourceListResponse out;
    (void)DecodeSourceListText(c.text, out);
    ASSERT_TRUE(out.Sources && out.Sources->size() == 1) << c.text;
    EXPECT_EQ((*out.Sources)[0].Name, c.name) << c.text;
    // The largest 64-bit number is taken as it is. A negative number, 1.0 and numbers out of range
    // leave the id at 0, and the name after them is still read.
    EXPECT_EQ((*out.Sources)[0].Id, c.id) << c.text;
  }
  const char* broken[] = {"",
                          "{",
                          R"({"Sources":[{"name":"x)",
                          R"({"Sources":[{"name":"a\q"}]})",
                          "{\"Sources\":[{\"name\":\"tab\there\"}]}",
                          R"({"Sources":[01]})",
                          R"({"Sources":[]} x)",
                          R"({"Sources":[tru]})",
                          R"({"a" 1})"};
  for (const char* b : broken) {
    SourceListResponse out;
    auto r = DecodeSourceListText(b, out);
    EXPECT_FALSE(r) << b;
    // Unlike a bad member, broken syntax discards the list, even where the fault comes after it,
    // as in the row ending in x.
    EXPECT_FALSE(out.Sources.has_value()) << b;
  }
  std::string deep(10000, '[');
  SourceListResponse out;
  EXPECT_FALSE(DecodeSourceListText("{\"x\":" + deep, out));  // nesting is bounded, not a stack overflow
}

}  // namespace
}  // namespace kelvo::records

#include "records/json_scan.h"
#include "unit/records/json_text.h"

namespace kelvo::records {
namespace {

TEST(ScanParse, BuildsTheSameDocumentAsTheLibrary) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,1e3,18446744073709551615,-9223372036854775808,true,false,null,"x"],"b":{"c":{}},"d":[]})",
      R"([[[]],{"k":"v","k":"last"}])", R"("just text")", "42", " null "};
  // The repeated key k is part of the comparison: in both readers the last value wins.
  for (const char* t : texts) EXPECT_EQ(scan::Parse(t), nlohmann::json::parse(t)) << t;
  // 0xc3 announces a two-byte character but "(" can't continue it, so one replacement stands for
  // 0xc3 and the bracket is kept. The expected text is spelled with an escape because the library
  // refuses the raw bytes.
  EXPECT_EQ(scan::Parse("[\"\xc3\x28\"]"), nlohmann::json::parse(R"(["\ufffd("])"));
  // Broken text gives a discarded value, not an exception.
  EXPECT_TRUE(scan::Parse("[1,]").is_discarded());
  EXPECT_TRUE(scan::Parse("").is_discarded());
}

}  // namespace
}  // namespace kelvo::records

namespace kelvo::records {
namespace {

// Strings are read eight plain bytes at a time: a byte that ends the plain run is found at every offset.
TEST(ScanParse, SpecialBytesAtEveryOffset) {
  struct Case {
    std::string raw;      // inside the JSON string
    std::string decoded;  // "" with ok false: refused
    bool ok;
  } specials[] = {
      {"\\\"", "\"", true},
      {"\\\\", "\\", true},
      {"\\u0041", "A", true},
      {"\xc3\xa9", "\xc3\xa9", true},
      {"\xff", "\xef\xbf\xbd", true},
      {"\x7f", "\x7f", true},
      {"\x1f", "", false},
      {"\n", "", false},
  };
  // JSON forbids raw bytes below 0x20 inside strings, so 0x1f and the newline are refused. 0x7f is
  // the highest plain byte, since those above it belong to UTF-8 sequences and have to be checked.
  for (const auto& c : specials) {
    // Twenty offsets run through two full groups of eight and into a third, so the special byte
    // meets each place within a group at least twice.
    for (size_t at = 0; at < 20; ++at) {
      // The filler adds up to 19 characters whatever the offset, so just the position of the
      // special byte changes. Different letters before and after it would expose a misplaced copy.
      std::string before(at, 'a'), after(19 - at, 'b');
      std::string text = "\"" + before + c.raw + after + "\"";
      auto j = scan::Parse(text);
      if (!c.ok) {
        EXPECT_TRUE(j.is_discarded()) << text;
        continue;
      }
      ASSERT_TRUE(j.is_string()) << text;
      EXPECT_EQ(j.get<std::string>(), before + c.decoded + after) << text;
    }
  }
  // A text ending inside its plain run is unterminated, at any length.
  for (size_t n = 0; n < 20; ++n) EXPECT_TRUE(scan::Parse("\"" + std::string(n, 'a')).is_discarded()) << n;
}

// Times in a list are read from the text directly; they must decode, and fail, as the record decoder does.
TEST(DecodeSourceListText, TimesAgreeWithTheRecordDecoder) {
  const char* elements[] = {
      R"({"id":1,"created":"2020-01-01T00:00:00.5Z","last_sync":"2020-02-01T00:00:00-05:00"})",
      R"({"id":2,"created":"2020-13-01T00:00:00Z","last_sync":null})",
      R"({"id":3,"created":"2020-01-01T00:00:00Z","last_sync":"yesterday"})",
      R"({"id":4,"last_sync":"2020-02-01T00:00:00Z","created":""})",
  };
  for (const char* text : elements) {
    SourceRecord direct;
    auto want = FromJson(J(text), direct);
    SourceListResponse listed;
    auto got = DecodeSourceListText(std::string("{\"Sources\":[") + text + "]}", listed);
    EXPECT_EQ(got.has_value(), want.has_value()) << text;
    // The messages can be compared only when both sides failed; a disagreement has already been
    // reported by the check above.
    if (!got && !want) {
      EXPECT_EQ(got.error().message, want.error().message) << text;
    }
    ASSERT_TRUE(listed.Sources && listed.Sources->size() == 1) << text;
    // The records are compared after failures too. In the last element last_sync comes before the
    // bad created and must be kept, and the refused time must leave the same value in both
    // decoders.
    EXPECT_EQ(json::Encode(ToJson((*listed.Sources)[0]), 0), json::Encode(ToJson(direct), 0)) << text;
  }
}

}  // namespace
}  // namespace kelvo::records

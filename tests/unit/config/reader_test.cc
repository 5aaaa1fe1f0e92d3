/*
 * Checks how settings text and environment overrides end up in a C++ struct, and what message
 * comes back when they don't. Most tests fill a fresh Root through ReadText, which binds it to one
 * shared model, reads the text, then applies a map of overrides. The expected order is syntax,
 * then conversion and storing, then overrides: an error in an early step leaves the later ones
 * undone, while warnings let the overrides run and are returned afterwards as a failure. Large
 * tables hold the input, the exact error text and a check of the filled struct, so rewording a
 * message in the reader breaks them.
 */
#include "config/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/values.h"
#include "expect_result.h"

namespace kelvo::config {
namespace {

using kelvo::testing::FailureOf;
using kelvo::testing::ValueOf;

// A small model with every kind of key the reader supports.
struct MainRec {
  std::string Name;
  bool Flag = false;
  // The narrowest integer here, so its limits are easy to reach: -0x80 is stored as -128, while
  // 128 is refused as out of range.
  int8_t Small = 0;
  uint32_t Port = 0;
  int64_t Big = 0;
  // Kept beside the double to test the narrower range: 1e39 is a valid double but is refused here
  // as a float32 out of range.
  float Ratio = 0;
  double Real = 0;
  std::vector<std::string> Paths;  // "Path" in the file
  std::vector<int64_t> Nums;
  // Stays empty until a key sets it, so a test can tell "no" from "not given". A bare key without
  // a value sets it to true.
  std::optional<bool> Maybe;
  Duration Wait;
  // Repeated lines in the file add to the set, so "sync" followed by "cache SYNC" reads back as
  // "sync cache". An override starts from an empty set instead.
  DebugLogType Regions;
};

// Serves both as the defaults section and as the member type of the two maps, which is what lets a
// whole record be copied in as a seed.
struct StoreRec {
  std::string Bucket;
  int64_t Count = 0;
  std::optional<bool> Secure;
};

// The two maps differ on purpose: Store has a matching Default_Store whose contents seed its
// members, while Bare has no such partner and its members start from the plain field defaults.
struct Root {
  MainRec Main;
  StoreRec Default_Store;
  std::map<std::string, StoreRec> Store;
  std::map<std::string, StoreRec> Bare;
};

// Built once, on first use, and shared by the tests. It holds member pointers and no Root, so each
// test can bind it to its own instance without seeing another test's values.
const ModelDesc& TestModel() {
  static const ModelDesc m = [] {
    // One description is shared by three sections, so Default_Store, Store and Bare accept the
    // same keys and a key added here appears in each of them.
    auto store = std::make_shared<RecordDesc>();
    store->keys = {Key("Bucket", &StoreRec::Bucket), Key("Count", &StoreRec::Count),
                   Key("Secure", &StoreRec::Secure)};
    auto main = std::make_shared<RecordDesc>();
    // The third argument for Paths sets the spelling used in the file. The field name still counts
    // for overrides: the file takes "path", the environment takes T_MAIN_PATHS, and either
    // spelling in the other place is not stored.
    main->keys = {Key("Name", &MainRec::Name),   Key("Flag", &MainRec::Flag),
                  Key("Small", &MainRec::Small), Key("Port", &MainRec::Port),
                  Key("Big", &MainRec::Big),     Key("Ratio", &MainRec::Ratio),
                  Key("Real", &MainRec::Real),   Key("Paths", &MainRec::Paths, "Path"),
                  Key("Nums", &MainRec::Nums),   Key("Maybe", &MainRec::Maybe),
                  Key("Wait", &MainRec::Wait),   Key("Regions", &MainRec::Regions)};
    ModelDesc d;
    d.root_type = typeid(Root);
    d.sections = {PlainSection("Main", &Root::Main, main),
                  PlainSection("Default_Store", &Root::Default_Store, store),
                  KeyedSection("Store", &Root::Store, store), KeyedSection("Bare", &Root::Bare, store)};
    return d;
  }();
  return m;
}

// Reads with the prefix "T", given without its underscore, so Main.Name is overridden by
// T_MAIN_NAME. With the default empty map the result depends on the text alone.
Result<void> ReadText(Root& root, std::string_view text, const EnvMap& env = {}) {
  return readWithMapInto(text, env, "T", Bind(TestModel(), root));
}

// The syntax itself is tested in syntax_test.cc; here only that its error ends the read before the overrides.
TEST(ReaderSyntax, ErrorEndsTheReadBeforeOverrides) {
  Root root;
  auto r = ReadText(root, "[main]\nname = x\n@", {{"T_MAIN_BIG", "7"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "3:1: illegal character U+0040 '@' (and 1 more errors)");
  EXPECT_EQ(root.Main.Big, 0);
}

// Both file readers skip a byte-order mark without counting it, so the error is still at 1:1. They
// differ in the message: the plain one puts the path in front of the position, the one with
// overrides gives the position alone.
TEST(ReaderSyntax, FileNamedPositionsAndBom) {
  char path[] = "/tmp/kelvo-reader-XXXXXX";
  // mkstemp writes the chosen name into the array, so path must be a writable char array and holds
  // the real name from here on.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is a temporary and closes at the end of the statement, which flushes the bytes
  // before the file is read back.
  std::ofstream(path) << "\xEF\xBB\xBFname = x\n";
  Root root;
  auto plain = ReadFilePlainInto(Bind(TestModel(), root), path);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, std::string(path) + ":1:1: expected section header");
  auto env = ReadFileWithEnvInto(path, "T", Bind(TestModel(), root), {});
  EXPECT_EQ(FailureOf(env).message, "1:1: expected section header");

  // Opening the stream again truncates the file, so these two bytes are its whole content.
  std::ofstream(path) << "\xEF\xBB";  // shorter than a byte-order mark: read from its first byte
  EXPECT_EQ(FailureOf(ReadFilePlainInto(Bind(TestModel(), root), path)).message,
            std::string(path) + ":1:1: illegal UTF-8 encoding (and 2 more errors)");
  // Removing the file first makes the next read fail while opening. The /tmp case after it is a
  // directory, which fails at the read step with a different message.
  std::remove(path);
  EXPECT_EQ(FailureOf(ReadFileWithEnvInto(path, "T", Bind(TestModel(), root), {})).message,
            std::string("open ") + path + ": no such file or directory");
  EXPECT_EQ(FailureOf(ReadFilePlainInto(Bind(TestModel(), root), "/tmp")).message,
            "read /tmp: is a directory");

  // The overrides come from the map given, whatever the process environment holds.
  std::istringstream in("[main]\nname = from stream\n");
  ASSERT_TRUE(ReadWithEnvInto(in, "T", Bind(TestModel(), root), {{"T_MAIN_BIG", "7"}}));
  EXPECT_EQ(root.Main.Name, "from stream");
  EXPECT_EQ(root.Main.Big, 7);
}

TEST(ReaderSyntax, RefusesOversizedInput) {
  // The text is one long comment, one byte over the limit. It would be valid syntax if shorter, so
  // its size is the one reason to refuse it.
  std::string big(kMaxConfigBytes + 1, '#');
  Root root;
  auto r = ReadText(root, big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("file too large")) << r.error().message;
}

// File values by type. Integers take hex and surrounding spaces inside quotes, floats take no hex.
// For single values the last line wins, so "on" then "Off" gives false. A bare key means true for
// a bool, empties a list, and is an error for text, numbers and durations. A rejected bool is
// shown in lower case between backquotes, or in double quotes when it contains a backquote itself.
TEST(ReaderFile, Conversions) {
  using Check = std::function<void(const Root&)>;
  struct Case {
    std::string text;
    std::string error;  // empty: success
    // May be null. The loop tests it before calling, and the failing cases leave it out.
    Check check;
  } cases[] = {
      {"[main]\nname", "blank value not supported for type at section \"main\", variable \"name\"", nullptr},
      {"[main]\nflag", "", [](const Root& r) { EXPECT_TRUE(r.Main.Flag); }},
      {"[main]\nflag = YES", "", [](const Root& r) { EXPECT_TRUE(r.Main.Flag); }},
      {"[main]\nflag = on\nflag = Off", "", [](const Root& r) { EXPECT_FALSE(r.Main.Flag); }},
      {"[main]\nflag = Maybe", "failed to parse bool `maybe` at section \"main\", variable \"flag\"",
       nullptr},
      {"[main]\nflag = \"a`b\"", "failed to parse bool \"a`b\" at section \"main\", variable \"flag\"",
       nullptr},
      {"[main]\nsmall = 0x10", "", [](const Root& r) { EXPECT_EQ(r.Main.Small, 16); }},
      {"[main]\nsmall = -0x80", "", [](const Root& r) { EXPECT_EQ(r.Main.Small, -128); }},
      {"[main]\nsmall = \" 12 \"", "", [](const Root& r) { EXPECT_EQ(r.Main.Small, 12); }},
      {"[main]\nsmall = 128",
       "failed to parse \"128\" as int8: value out of range at section \"main\", variable \"small\"",
       nullptr},
      {"[main]\nbig = 12abc",
       "failed to parse \"12abc\" as int: extra characters \"abc\" at section \"main\", variable \"big\"",
       nullptr},
      {"[main]\nbig = -9223372036854775808", "", [](const Root& r) { EXPECT_EQ(r.Main.Big, INT64_MIN); }},
      {"[main]\nport = -1",
       "failed to parse \"-1\" as uint32: value out of range at section \"main\", variable \"port\"",
       nullptr},
      {"[main]\nport = 4294967295", "", [](const Root& r) { EXPECT_EQ(r.Main.Port, 4294967295u); }},
      {"[main]\nratio = 1.5e3\nreal = -.25", "",
       [](const Root& r) {
         // Exact comparison is fine here because 1500 and -0.25 both have exact binary forms.
         EXPECT_EQ(r.Main.Ratio, 1500.0f);
         EXPECT_EQ(r.Main.Real, -0.25);
       }},
      {"[main]\nreal = 0x10",
       "failed to parse \"0x10\" as float64: extra characters \"x10\" at section \"main\", variable \"real\"",
       nullptr},
      {"[main]\nratio = 1e39",
       "failed to parse \"1e39\" as float32: value out of range at section \"main\", variable \"ratio\"",
       nullptr},
      {"[main]\nbig", "blank value not supported for type at section \"main\", variable \"big\"", nullptr},
      {"[main]\nwait", "blank value not supported for type at section \"main\", variable \"wait\"", nullptr},
      {"[main]\nwait = 5", "time: missing unit in duration \"5\" at section \"main\", variable \"wait\"",
       nullptr},
      {"[main]\nwait = 90s", "", [](const Root& r) { EXPECT_EQ(r.Main.Wait.String(), "1m30s"); }},
      {"[main]\npath = /a\npath = /b", "",
       [](const Root& r) {
         // Repeated keys append in file order. In the next case the bare "path" between /a and /c
         // clears what came before, leaving just /c.
         EXPECT_EQ(r.Main.Paths, (std::vector<std::string>{"/a", "/b"}));
       }},
      {"[main]\npath = /a\npath\npath = /c", "",
       [](const Root& r) { EXPECT_EQ(r.Main.Paths, std::vector<std::string>{"/c"}); }},
      {"[main]\nnums = 1\nnums = 0x2", "",
       [](const Root& r) {
         EXPECT_EQ(r.Main.Nums, (std::vector<int64_t>{1, 2}));
       }},
      {"[main]\nnums", "", [](const Root& r) { EXPECT_TRUE(r.Main.Nums.empty()); }},
      {"[main]\nmaybe", "", [](const Root& r) { EXPECT_EQ(r.Main.Maybe, true); }},
      {"[main]\nmaybe = no", "", [](const Root& r) { EXPECT_EQ(r.Main.Maybe, false); }},
      {"[main]\nregions = sync\nregions = cache SYNC", "",
       [](const Root& r) { EXPECT_EQ(r.Main.Regions.String(), "sync cache"); }},
  };
  for (auto& c : cases) {
    // A new Root for each case keeps lists and flags from leaking into the next one.
    Root root;
    auto r = ReadText(root, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      if (c.check) c.check(root);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// A conversion error ends the read; the lines before it stay applied.
TEST(ReaderFile, ConversionErrorStopsTheRead) {
  Root root;
  // The third line fails to convert, so the fourth is not reached: name is already stored and big
  // keeps its initial 0.
  ASSERT_FALSE(ReadText(root, "[main]\nname = kept\nsmall = x\nbig = 3"));
  EXPECT_EQ(root.Main.Name, "kept");
  EXPECT_EQ(root.Main.Big, 0);
}

// Values already in the list before the read are kept and the file adds behind them. Overrides
// behave differently and replace the list.
TEST(ReaderFile, ListsAppendAfterDefaults) {
  Root root;
  root.Main.Paths = {"/default"};
  ASSERT_TRUE(ReadText(root, "[main]\npath = /opt/R/4.1\npath = /opt/R/4.2"));
  EXPECT_EQ(root.Main.Paths, (std::vector<std::string>{"/default", "/opt/R/4.1", "/opt/R/4.2"}));
}

// Unknown sections and keys don't stop the read but still make the result a failure. The text
// starts with "warning:" for one line and "warnings:" for more. Names appear as spelled in the
// file, and a keyed section without a subsection is reported with subsection "". An unknown
// section is reported twice per entry, so the header and "x = 1" give four lines.
TEST(ReaderFile, Warnings) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[main]\npaths = /x", "warning:\ncan't store data at section \"main\", variable \"paths\"\n"},
      {"[nope]\nx = 1",
       "warnings:\ncan't store data at section \"nope\"\ncan't store data at section \"nope\"\n"
       "can't store data at section \"nope\"\ncan't store data at section \"nope\"\n"},
      {"[main \"sub\"]\nname = v",
       "warnings:\ncan't store data at section \"main\"\ncan't store data at section \"main\"\n"},
      {"[store \"a\"]\nbukket = x",
       "warning:\ncan't store data at section \"store\", subsection \"a\", variable \"bukket\"\n"},
      {"[Store]\nBukket = x",
       "warning:\ncan't store data at section \"Store\", subsection \"\", variable \"Bukket\"\n"},
  };
  for (const auto& c : cases) {
    Root root;
    auto r = ReadText(root, c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.want) << c.text;
    // Guards the [main "sub"] case: Main takes no subsection, so its "name = v" must not land in
    // Main.
    EXPECT_EQ(root.Main.Name, "") << c.text;
  }
}

// A member starts as a copy of Default_Store and its own lines go on top. Member x sets just
// count, so it keeps the seeded bucket and secure, whereas the member with the empty name replaces
// bucket with "e". The section is written with a dash because the syntax refuses an underscore in
// names.
TEST(ReaderFile, KeyedMembersSeededFromDefaults) {
  Root root;
  // The Default_ section comes after the member in the file and still seeds it.
  ASSERT_TRUE(ReadText(root,
                       "[store \"x\"]\ncount = 2\n[store]\nbucket = e\n[bare \"y\"]\n"
                       "[default-store]\nbucket = seeded\nsecure\n"));
  // The size is checked first because operator[] below would create a missing member and hide its
  // absence.
  ASSERT_EQ(root.Store.size(), 2u);
  EXPECT_EQ(root.Store["x"].Bucket, "seeded");
  EXPECT_EQ(root.Store["x"].Count, 2);
  EXPECT_EQ(root.Store["x"].Secure, true);
  EXPECT_EQ(root.Store[""].Bucket, "e");
  ASSERT_EQ(root.Bare.size(), 1u);
  // Bare has no defaults section, so the seed meant for Store must not show up here.
  EXPECT_EQ(root.Bare["y"].Bucket, "");
  EXPECT_EQ(root.Bare["y"].Secure, std::nullopt);
}

// Override names are the prefix, section and field in upper case, with the member name between
// them, case kept, for keyed sections. Text and durations are taken with their spaces, numbers are
// trimmed, and a bool even loses inner spaces, so " Y e s " is true. T_STORE_BUCKET reaches the
// member with the empty name if it exists, while T_STORE__BUCKET also creates it.
TEST(ReaderEnv, Overrides) {
  using Check = std::function<void(const Root&)>;
  struct Case {
    // Used in failure messages to tell the cases apart.
    const char* name;
    std::string file;
    EnvMap env;
    // Unlike errors from the file, these carry no section or variable, so the expected text ends
    // after the reason.
    std::string error;  // empty: success
    Check check;
  } cases[] = {
      {"text", "", {{"T_MAIN_NAME", " x "}}, "", [](const Root& r) { EXPECT_EQ(r.Main.Name, " x "); }},
      {"empty text",
       "[main]\nname = file",
       {{"T_MAIN_NAME", ""}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Main.Name, ""); }},
      {"lower case ignored",
       "",
       {{"t_main_name", "x"}, {"T_main_NAME", "y"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Main.Name, ""); }},
      {"bool with spaces",
       "",
       {{"T_MAIN_FLAG", " Y e s "}},
       "",
       [](const Root& r) { EXPECT_TRUE(r.Main.Flag); }},
      {"bad bool", "", {{"T_MAIN_FLAG", "maybe"}}, "failed to parse bool `maybe`", nullptr},
      {"hex int", "", {{"T_MAIN_BIG", "0x10"}}, "", [](const Root& r) { EXPECT_EQ(r.Main.Big, 16); }},
      {"extra characters",
       "",
       {{"T_MAIN_BIG", "12abc"}},
       "failed to parse \"12abc\" as int: extra characters \"abc\"",
       nullptr},
      {"uint overflow",
       "",
       {{"T_MAIN_PORT", "4294967296"}},
       "failed to parse \"4294967296\" as uint32: value out of range",
       nullptr},
      {"float", "", {{"T_MAIN_REAL", " 2.5 "}}, "", [](const Root& r) { EXPECT_EQ(r.Main.Real, 2.5); }},
      {"list replaces",
       "[main]\npath = /file",
       {{"T_MAIN_PATHS", "/opt/R/4.1,/opt/R/4.2"}, {"T_MAIN_PATH", "/no"}},
       "",
       [](const Root& r) {
         // The value from the file is gone, not extended. T_MAIN_PATH is ignored because overrides
         // go by the field name, not the file's key.
         EXPECT_EQ(r.Main.Paths, (std::vector<std::string>{"/opt/R/4.1", "/opt/R/4.2"}));
       }},
      {"empty list",
       "",
       {{"T_MAIN_PATHS", ""}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Main.Paths, std::vector<std::string>{""}); }},
      {"int list",
       "",
       {{"T_MAIN_NUMS", "1, 2"}},
       "",
       [](const Root& r) {
         EXPECT_EQ(r.Main.Nums, (std::vector<int64_t>{1, 2}));
       }},
      {"int list error",
       "",
       {{"T_MAIN_NUMS", "1,x"}},
       "failed to parse \"x\" as int: expected integer",
       nullptr},
      {"optional",
       "",
       {{"T_MAIN_MAYBE", "false"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Main.Maybe, false); }},
      {"parsed type starts fresh",
       "[main]\nregions = cache",
       {{"T_MAIN_REGIONS", "sync"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Main.Regions.String(), "sync"); }},
      {"parsed type error", "", {{"T_MAIN_WAIT", " 1h"}}, "time: invalid duration \" 1h\"", nullptr},
      {"existing member",
       "[store \"cran\"]\nbucket = f",
       {{"T_STORE_cran_BUCKET", "b1"}, {"T_STORE_CRAN_BUCKET", "b2"}},
       "",
       [](const Root& r) {
         // Member names are case-sensitive: "cran" comes from the file and is changed, "CRAN" is
         // created by its override.
         ASSERT_EQ(r.Store.size(), 2u);
         EXPECT_EQ(r.Store.at("cran").Bucket, "b1");
         EXPECT_EQ(r.Store.at("CRAN").Bucket, "b2");
       }},
      {"empty member exists",
       "[store]\nbucket = f",
       {{"T_STORE_BUCKET", "b"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Store.at("").Bucket, "b"); }},
      {"empty member missing",
       "",
       {{"T_STORE_BUCKET", "b"}},
       "",
       [](const Root& r) { EXPECT_TRUE(r.Store.empty()); }},
      {"empty member created",
       "",
       {{"T_STORE__BUCKET", "b"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Store.at("").Bucket, "b"); }},
      {"member created and seeded",
       "[default-store]\nbucket = d",
       {{"T_STORE_new_COUNT", "5"}, {"T_DEFAULT_STORE_SECURE", "yes"}},
       "",
       [](const Root& r) {
         // The new member is seeded after the defaults section has had its own overrides. Bucket
         // "d" comes from the file, Secure from T_DEFAULT_STORE_SECURE, and Count from the
         // member's own variable.
         const auto& m = r.Store.at("new");
         EXPECT_EQ(m.Bucket, "d");
         EXPECT_EQ(m.Count, 5);
         EXPECT_EQ(m.Secure, true);
       }},
      {"member name with underscore",
       "",
       {{"T_STORE_a_b_COUNT", "1"}},
       "",
       [](const Root& r) { EXPECT_EQ(r.Store.at("a_b").Count, 1); }},
      {"keyed without default",
       "",
       {{"T_BARE_z_BUCKET", "q"}, {"T_BARE_z_NOPE", "q"}},
       "",
       [](const Root& r) {
         // The variable ending in NOPE matches no field. It is passed over without an error and
         // adds no second member.
         ASSERT_EQ(r.Bare.size(), 1u);
         EXPECT_EQ(r.Bare.at("z").Bucket, "q");
       }},
      {"member conversion error",
       "",
       {{"T_STORE_a_COUNT", "many"}},
       "failed to parse \"many\" as int: expected integer",
       nullptr},
  };
  for (const auto& c : cases) {
    Root root;
    auto r = ReadText(root, c.file, c.env);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      // Called without a null test, so each case that expects success must supply a check; calling
      // an empty std::function throws.
      c.check(root);
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }
}

// A warning and an error both make the read fail, but they differ in effect: the unknown section
// lets the override through, the bad bool stops before it.
TEST(ReaderEnv, AppliedDespiteWarningsButNotAfterErrors) {
  Root root;
  auto r = ReadText(root, "[nope]\n", {{"T_MAIN_NAME", "env"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("warnings:\n"));
  EXPECT_EQ(root.Main.Name, "env");

  Root failed;
  ASSERT_FALSE(ReadText(failed, "[main]\nflag = perhaps", {{"T_MAIN_NAME", "env"}}));
  EXPECT_EQ(failed.Main.Name, "");
}

// Entries are split at the first '=', so "B=x=y" gives the value "x=y". An entry without '=' is
// dropped, the later of two equal names wins, and an empty value is kept.
TEST(ReaderEnv, PrefixAndEnvironMap) {
  EnvMap env = mapFromEnviron(std::vector<std::string>{"A=1", "B=x=y", "NOEQUALS", "A=2", "C="});
  EXPECT_EQ(env, (EnvMap{{"A", "2"}, {"B", "x=y"}, {"C", ""}}));
  Root root;
  // Here the prefix is matched as given, so it includes its underscore, unlike the "T" passed by
  // ReadText. An empty prefix, used below, makes the bare name MAIN_NAME match.
  ASSERT_TRUE(applyEnvOverrides({{"T_MAIN_NAME", "a"}}, "T_", Bind(TestModel(), root)));
  EXPECT_EQ(root.Main.Name, "a");
  ASSERT_TRUE(applyEnvOverrides({{"MAIN_NAME", "b"}}, "", Bind(TestModel(), root)));
  EXPECT_EQ(root.Main.Name, "b");
}

}  // namespace
}  // namespace kelvo::config

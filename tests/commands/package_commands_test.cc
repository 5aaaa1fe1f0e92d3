// add, add binary, remove, archive through the real command tree: the multipart bodies the server received,
// the checks that stop an upload before any byte, remote use over HTTP(S) with a token, and servers that
// refuse or vanish part-way.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "commands/package_files.h"
#include "commands/repos_fixture.h"
#include "commands/windows_text.h"

namespace kelvo::testing {
namespace {

// The source list the commands look up a --source name in before doing anything else. "local" has
// id 3 and "gits" id 4, and the upload routes further down spell those ids out
// (/__api__/sources/3/packages, /__api__/sources/4/binaries), so changing an id here means
// changing the routes with it.
const std::string kSources = "{\"Sources\":[" + SourceJson(3, "local", 0) + "," + SourceJson(4, "gits", 3) +
                             "," + SourceJson(5, "cran", 1) + "," + SourceJson(6, "pypi", 4) + "," +
                             SourceJson(7, "snap", 6) + "]}";

// Builds the expected bytes of one file part. The line end that closes the previous part belongs
// to the start of the next, so index 0 has none and index 1 begins "\r\n--<boundary>" with
// name="file1". The name is inserted as given: a caller testing escapes passes the escaped form.
std::string FilePart(const std::string& boundary, int index, const std::string& name,
                     const std::string& bytes) {
  // The parentheses around "--" + boundary make that operand a std::string; without them two
  // character pointers would be added, which does not compile.
  return (index == 0 ? "" : "\r\n") + ("--" + boundary) + "\r\nContent-Disposition: form-data; name=\"file" +
         std::to_string(index) + "\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
}
// A plain form field. Its leading line end is unconditional, so it can only follow another part;
// the closing "\r\n--<boundary>--\r\n" is left to the caller.
std::string Field(const std::string& boundary, const std::string& name, const std::string& value) {
  return "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// Fixture for the package commands: it makes archives under the temporary directory and picks the
// upload out of the recorded requests. Tests rebuild the whole expected body from the boundary the
// client chose and compare it byte for byte, so part order, escapes and line ends are all pinned.
class PackageCommandsTest : public ReposE2E {
 protected:
  // The base set-up comes first, since the source list is registered on what it prepares. Tests
  // that start a TestServer of their own have to register kSources on it again.
  void SetUp() override {
    ReposE2E::SetUp();
    Sources(kSources);
  }
  // The upload request among those of a run; checks the headers every upload carries.
  static RecordedRequest Upload(const RunResult& r, const std::string& path) {
    for (const auto& q : r.requests)
      if (q.method == "POST" && q.path == path) {
        // The boundary is not fixed, so it is read from the request's own Boundary header and must
        // agree with the one in Content-Type. Callers take it from the same header to build their
        // expected body.
        std::string boundary = q.Header("Boundary");
        EXPECT_EQ(boundary.size(), 60u);
        EXPECT_EQ(q.Header("Content-Type"), "multipart/form-data; boundary=" + boundary);
        // The body is streamed in chunks, and HTTP does not allow a Content-Length beside chunked
        // encoding, hence the check that it is absent.
        EXPECT_EQ(q.Header("Transfer-Encoding"), "chunked");
        EXPECT_FALSE(q.HasHeader("Content-Length"));
        return q;
      }
    // A fatal assertion needs a function returning void, so a missing upload is recorded as a
    // non-fatal failure and an empty request is returned, against which the caller's own
    // comparisons then fail too.
    ADD_FAILURE() << "no upload to " << path;
    return {};
  }
  // Creates the package and returns its bytes, which tests pass to FilePart as the expected
  // content. Creating the directory again on later calls does no harm.
  std::string Pkg(const std::string& name, Pack kind = Pack::kTarGz) {
    std::filesystem::create_directories(tmp() + "/pkgs");
    return MakePackage(tmp() + "/pkgs/" + name, kind, "Package: " + name + "\n");
  }
  // Names a path without creating anything, so it also serves for names written with blanks or
  // escapes that match no file on disk.
  std::string Path(const std::string& name) { return tmp() + "/pkgs/" + name; }
};

TEST_F(PackageCommandsTest, AddStreamsEveryFileAsAPart) {
  // This one registration answers the three uploads below.
  NoContent("POST", "/__api__/sources/3/packages");
  std::string a = Pkg("a.tar.gz"), b = Pkg("b.tar.gz");
  // Blanks in the list are dropped; the names go as listed.
  auto r = Run({"add", "--source", "local", "--path", Path("a.tar.gz") + ", " + Path("b.tar .gz")});
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  auto q = Upload(r, "/__api__/sources/3/packages");
  std::string bd = q.Header("Boundary");
  // Files come first in list order, then the overwrite field, then the closing boundary. The
  // second name was given as "b.tar .gz" and is expected as "b.tar.gz".
  EXPECT_EQ(q.body, FilePart(bd, 0, Path("a.tar.gz"), a) + FilePart(bd, 1, Path("b.tar.gz"), b) +
                        Field(bd, "overwrite", "false") + "\r\n--" + bd + "--\r\n");
  // Over the local socket no token is sent; the remote tests below expect one on the upload.
  EXPECT_FALSE(q.HasHeader("Authorization"));
  EXPECT_EQ(q.Header("X-Min-Compat-Version"), KELVO_VERSION_STRING);

  r = Run({"add", "--source", "local", "--path", Path("a.tar.gz"), "--replace"});
  EXPECT_TRUE(Printed(r, "Replaced package '" + Path("a.tar.gz") + "'.\n"));
  // The search string joins field name, blank line and value, so a "true" elsewhere in the body
  // cannot satisfy it.
  EXPECT_NE(Upload(r, "/__api__/sources/3/packages").body.find("name=\"overwrite\"\r\n\r\ntrue\r\n"),
            std::string::npos);

  // From a file list the one package is named by its entry (the empty --path would say nothing); names
  // there keep their blanks.
  Pkg("b c.tar.gz");
  // The entry is quoted, a second column follows and an empty line ends the list: the column is
  // ignored and the empty line does not count as a package, so exactly one is reported.
  WriteFile("list.csv", "\"" + Path("b c.tar.gz") + "\",first\n\n");
  r = Run({"add", "--source", "local", "--file-in", tmp() + "/list.csv"});
  EXPECT_TRUE(Printed(r, "Added package '" + Path("b c.tar.gz") + "'.\n"));
}

// A list saved by a Windows editor: CR LF line ends and a byte-order mark before the first name. The mark is
// dropped (no file name starts with one), and each part is named by its entry exactly as listed.
TEST_F(PackageCommandsTest, FileListWithLineEndsAndMarkFromWindows) {
  NoContent("POST", "/__api__/sources/3/packages");
  std::string a = Pkg("a.tar.gz"), b = Pkg("b c.tar.gz");
  // The mark stands before an unquoted name and the second name is quoted, so both forms are
  // covered with CR LF ends. A CR left on a line would land in the ignored second column here; the
  // UTF-16 lists below have no such column and would show it in the name.
  WriteFile("list.csv", "\xEF\xBB\xBF" + Path("a.tar.gz") + ",x\r\n\"" + Path("b c.tar.gz") + "\",y\r\n");
  auto r = Run({"add", "--source", "local", "--file-in", tmp() + "/list.csv"});
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  auto q = Upload(r, "/__api__/sources/3/packages");
  std::string bd = q.Header("Boundary");
  EXPECT_EQ(q.body, FilePart(bd, 0, Path("a.tar.gz"), a) + FilePart(bd, 1, Path("b c.tar.gz"), b) +
                        Field(bd, "overwrite", "false") + "\r\n--" + bd + "--\r\n");

  // As Windows PowerShell 5.1 writes it: UTF-16 with a byte-order mark, here little-endian, then big-endian.
  std::string ae = Pkg("p\xc3\xa4ket.tar.gz");
  // The name holds one non-ASCII letter, which is a single 16-bit unit in the list and must come
  // back as the two bytes C3 A4 both to open the file and in the part header. The pure ASCII
  // second name shows that byte order is handled for the rest of the list as well.
  for (bool big_endian : {false, true}) {
    WriteFile("ps.csv", Utf16(Path("p\xc3\xa4ket.tar.gz") + "\r\n" + Path("a.tar.gz") + "\r\n", big_endian));
    r = Run({"add", "--source", "local", "--file-in", tmp() + "/ps.csv"});
    EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
    q = Upload(r, "/__api__/sources/3/packages");
    bd = q.Header("Boundary");
    EXPECT_EQ(q.body, FilePart(bd, 0, Path("p\xc3\xa4ket.tar.gz"), ae) +
                          FilePart(bd, 1, Path("a.tar.gz"), a) + Field(bd, "overwrite", "false") + "\r\n--" +
                          bd + "--\r\n");
  }
  // A name that is not UTF-8 names a file of those bytes here (only Windows refuses it).
  std::string latin1 = Pkg("p\xe4ket.tar.gz");
  // A lone E4 byte followed by "k" is not valid UTF-8, so the list has to be passed through byte
  // for byte for the file to be found.
  WriteFile("ansi.csv", Path("p\xe4ket.tar.gz") + "\r\n");
  r = Run({"add", "--source", "local", "--file-in", tmp() + "/ansi.csv"});
  EXPECT_TRUE(Printed(r, "Added package '" + Path("p\xe4ket.tar.gz") + "'.\n"));

  // Without its mark, the first name is the second's twin.
  WriteFile("twice.csv", "\xEF\xBB\xBF" + Path("a.tar.gz") + "\r\n" + Path("a.tar.gz") + "\r\n");
  r = Run({"add", "--source", "local", "--file-in", tmp() + "/twice.csv"});
  // The duplicate is reported with the name free of the mark. Had the mark stayed, the two entries
  // would differ as strings and the first would fail as an unknown file instead.
  EXPECT_NE(r.err.find("'" + Path("a.tar.gz") + "' cannot be included multiple times"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.requests.size(), 1u);  // the source look-up only
}

// A file name cannot end its part header early or add lines to it: quotes and backslashes are escaped, line
// ends written as %0D and %0A.
TEST_F(PackageCommandsTest, FileNamesCannotBreakThePartHeader) {
  NoContent("POST", "/__api__/sources/3/packages");
  // Both files really exist under these names, so the escapes belong to the header alone: the file
  // is opened by its raw name.
  std::string quote = Pkg("q\"uote.tar.gz"), back = Pkg("back\\slash.tar.gz");
  auto r =
      Run({"add", "--source", "local", "--path", Path("q\"uote.tar.gz") + "," + Path("back\\slash.tar.gz")});
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  auto q = Upload(r, "/__api__/sources/3/packages");
  std::string bd = q.Header("Boundary");
  // Read through the C++ escapes, the header carries q\"uote.tar.gz and back\\slash.tar.gz, that
  // is one added backslash before the quote and one before the backslash.
  EXPECT_EQ(q.body, FilePart(bd, 0, Path("q\\\"uote.tar.gz"), quote) +
                        FilePart(bd, 1, Path("back\\\\slash.tar.gz"), back) +
                        Field(bd, "overwrite", "false") + "\r\n--" + bd + "--\r\n");

  // --path drops line ends with the other blanks; a file list keeps them in quoted names.
  std::string cr = Pkg("c\rr.tar.gz"), lf = Pkg("l\nf.tar.gz");
  // The quotes keep the CR and the LF inside the names; unquoted, the LF would end the record and
  // split one name into two.
  WriteFile("list.csv", "\"" + Path("c\rr.tar.gz") + "\"\n\"" + Path("l\nf.tar.gz") + "\"\n");
  r = Run({"add", "--source", "local", "--file-in", tmp() + "/list.csv"});
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  q = Upload(r, "/__api__/sources/3/packages");
  bd = q.Header("Boundary");
  EXPECT_EQ(q.body, FilePart(bd, 0, Path("c%0Dr.tar.gz"), cr) + FilePart(bd, 1, Path("l%0Af.tar.gz"), lf) +
                        Field(bd, "overwrite", "false") + "\r\n--" + bd + "--\r\n");
}

// Each refusal must come after the source look-up and before an upload. The cases go from the kind
// of source, through the choice of flags, to the content of a list and of the files themselves.
TEST_F(PackageCommandsTest, AddRefusalsBeforeAnyUpload) {
  Pkg("a.tar.gz");
  // This one lies directly in the temporary directory, not in pkgs, which is why its path is
  // spelled out below instead of coming from Path().
  WriteFile("bad.tar.gz", "not an archive");
  // The second name would open as the first and pass the duplicate check.
  std::string nul =
      WriteFile("nul.csv", Path("a.tar.gz") + "\n" + Path("a.tar.gz") + std::string(1, '\0') + "x\n");
  // The same ASCII path as UTF-16 without the mark: each character becomes a byte and a NUL, the
  // pattern the expected message describes.
  std::string utf16 = WriteFile("utf16.csv", Utf16(Path("a.tar.gz") + "\r\n", false, false));
  std::string zip = Path("z.zip");
  // A genuine ZIP, so it is turned down for the missing 'windows' distribution and not as an
  // invalid package.
  Pkg("z.zip", Pack::kZip);
  // The git case names a file "x" that does not exist, yet the source is what gets reported: the
  // kind of source is checked before the files. The last case mixes three faults in one list and
  // expects them together in list order, with the good first a.tar.gz not mentioned.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--source", "gits", "--path", "x"},
       "Deprecated: Add does not support Git sources, please use `kelvo create git-builder` instead."},
      {{"--source", "pypi"},
       "Adding packages to PyPI sources is not currently supported. The sync command is the only way to "
       "update "
       "content on PyPI sources."},
      {{"--source", "snap"}, "You may not add packages to CRAN Snapshot sources."},
      {{"--source", "nope"}, "Unable to locate source 'nope'."},
      {{}, "Unable to locate source ''."},
      {{"--source", "local"}, "To add packages, use either the --path or --file-in flag."},
      {{"--source", "local", "--path", "a", "--file-in", "b"},
       "Can only use either the --path or --file-in flag when adding packages."},
      {{"--source", "local", "--path", "a.tar.gz,list.csv"}, "the path cannot contain a CSV file"},
      {{"--source", "local", "--file-in", "a.csv,b.csv"},
       "the --file-in flag cannot contain a list of paths"},
      {{"--source", "local", "--file-in", nul}, "record on line 2: NUL byte in the package name"},
      {{"--source", "local", "--file-in", utf16},
       "the list looks like UTF-16 without a byte-order mark (NUL in every other byte): save it as UTF-8"},
      {{"--source", "local", "--path",
        zip + "," + tmp() + "/bad.tar.gz," + Path("a.tar.gz") + "," + Path("a.tar.gz")},
       "there was an error reading the packages provided:\n"
       "\t- ZIP archives are only supported by the 'windows' distribution.\n"
       "\t- '" +
           tmp() +
           "/bad.tar.gz' is not a valid package\n"
           "\t- '" +
           Path("a.tar.gz") +
           "' cannot be included multiple times\n\n"
           "No packages were added because issues were found, please fix the error(s) above and try adding "
           "the "
           "packages again.\n"},
  };
  for (const auto& c : cases) {
    // The command word is put in front here so that the table holds flags alone.
    std::vector<std::string> args{"add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_TRUE(Failed(r, c.error, true)) << c.error;
    // Fatal, because the next line reads the first request. The count is one even without
    // --source: the list is fetched and the empty name is then looked up in it.
    ASSERT_EQ(r.requests.size(), 1u) << c.error;  // the source look-up only
    EXPECT_EQ(Request(r, 0).path, "/__api__/sources");
  }
}

TEST_F(PackageCommandsTest, AddBinarySendsTheBinaryFields) {
  // Answers a single request, after which the later route for the same path takes over; the order
  // of registration therefore decides which of the two "local" runs gets the real list. The second
  // record has an empty arch, the git answer below has none, and both print as "any architecture".
  server().AddRoute(Route{.method = "POST",
                          .path = "/__api__/sources/3/binaries",
                          .body = R"([{"BinaryRecord":{"distro":"jammy","r_version":"4.3","arch":"x86_64"},
                  "PackageRecord":{"name":"a","version":"1.0"},"Replaced":false},
                 {"BinaryRecord":{"distro":"jammy","r_version":"4.3","arch":""},
                  "PackageRecord":{"name":"b","version":"2.0-1"},"Replaced":true}])",
                          .times = 1});
  server().AddRoute(Route{.method = "POST",
                          .path = "/__api__/sources/4/binaries",
                          .body = R"([{"BinaryRecord":{"distro":"windows","r_version":"4.2"},
                                        "PackageRecord":{"name":"w","version":"3"},"Replaced":false}])"});
  // Valid JSON but an object where a list is expected; it serves the last run of this test.
  server().AddRoute(
      Route{.method = "POST", .path = "/__api__/sources/3/binaries", .body = "{\"not\":\"a list\"}"});
  std::string a = Pkg("a.tar.gz");
  Pkg("w.zip", Pack::kZip);

  // Sets every optional field at once, so that their order in the body can be pinned.
  auto r = Run({"add", "binary", "--source", "local", "--distribution", "jammy", "--path", Path("a.tar.gz"),
                "--repo", "r1", "--snapshot", "2024-01-02", "--special-path", "sp"});
  EXPECT_TRUE(Printed(r,
                      "Added 1 and replaced 1 binaries:\n"
                      "Added a with version 1.0 for jammy and R 4.3 for x86_64\n"
                      "Replaced b with version 2.0-1 for jammy and R 4.3 for any architecture\n"));
  auto q = Upload(r, "/__api__/sources/3/binaries");
  std::string bd = q.Header("Boundary");
  // The optional fields follow overwrite in a fixed order: distro, repo, snapshot, special_path.
  // --special-path is sent with an underscore.
  EXPECT_EQ(q.body, FilePart(bd, 0, Path("a.tar.gz"), a) + Field(bd, "overwrite", "false") +
                        Field(bd, "distro", "jammy") + Field(bd, "repo", "r1") +
                        Field(bd, "snapshot", "2024-01-02") + Field(bd, "special_path", "sp") + "\r\n--" +
                        bd + "--\r\n");

  // Git sources take binaries; a ZIP for Windows in any letter case; no repo, so no snapshot either.
  r = Run({"add", "binary", "--source", "gits", "--distribution", "Windows", "--path", Path("w.zip")});
  // A single result is printed without the counting headline of the two-package case, and the
  // distribution shown is the server's "windows", not the "Windows" that was typed.
  EXPECT_TRUE(Printed(r, "Added w with version 3 for windows and R 4.2 for any architecture\n"));
  q = Upload(r, "/__api__/sources/4/binaries");
  // The distribution goes out in the letter case typed; case is ignored only in deciding that a
  // ZIP is acceptable.
  EXPECT_NE(q.body.find("name=\"distro\"\r\n\r\nWindows\r\n"), std::string::npos);
  // Flags that were not given leave their fields out altogether; they are not sent empty.
  EXPECT_EQ(q.body.find("name=\"repo\""), std::string::npos);
  EXPECT_EQ(q.body.find("name=\"special_path\""), std::string::npos);

  // An answer that is not a list: no results, one empty line.
  r = Run({"add", "binary", "--source", "local", "--distribution", "jammy", "--path", Path("a.tar.gz"),
           "--repo", "r1"});
  EXPECT_TRUE(Printed(r, "\n"));
  q = Upload(r, "/__api__/sources/3/binaries");
  EXPECT_NE(q.body.find("name=\"repo\"\r\n\r\nr1\r\n"), std::string::npos);
  // Giving a repo does not bring a snapshot field with it.
  EXPECT_EQ(q.body.find("name=\"snapshot\""), std::string::npos);
}

TEST_F(PackageCommandsTest, AddBinaryRefusals) {
  Pkg("a.tar.gz");
  // The usage column records that an unknown source prints the usage text while the other refusals
  // here do not, unlike plain add, where all the refusals above print it.
  struct Case {
    std::vector<std::string> args;
    std::string error;
    bool usage;
  } cases[] = {
      {{"--source", "nope", "--distribution", "jammy"}, "Unable to locate source 'nope'.", true},
      {{"--source", "cran", "--distribution", "jammy", "--path", "a"},
       "Only Git and Local sources support adding binaries.",
       false},
      {{"--source", "local", "--distribution", "jammy"},
       "To add binaries, use either the --path or --file-in flag.",
       false},
      {{"--source", "local", "--distribution", "jammy", "--path", "a", "--file-in", "b"},
       "Can only use either the --path or --file-in flag when adding binaries.",
       false},
      {{"--source", "local", "--distribution", "jammy", "--path", "a", "--snapshot", "5"},
       "Please use --snapshot only with the --repo flag.",
       false},
      {{"--source", "local", "--distribution", "windows", "--path", Path("a.tar.gz")},
       "there was an error reading the packages provided:\n"
       "\t- only ZIP archives are supported by the 'windows' distribution.\n\n"
       "No packages were added because issues were found, please fix the error(s) above and try adding the "
       "packages again.\n",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"add", "binary"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_TRUE(Failed(r, c.error, c.usage)) << c.error;
    // These refusals too come after the source look-up and before any upload.
    EXPECT_EQ(r.requests.size(), 1u) << c.error;
  }
}

// A name in a URL path is written with a blank as "+", "/" as %2F and "&" as %26: "a b/c" becomes
// a+b%2Fc. An unescaped slash would add a path segment and miss the route.
TEST_F(PackageCommandsTest, RemoveScopesAndArchiveEscaping) {
  NoContent("DELETE", "/__api__/sources/3/packages/pkg");
  NoContent("DELETE", "/__api__/sources/3/packages/a+b%2Fc");
  NoContent("POST", "/__api__/sources/3/packages/my+pkg%26x/archive");
  struct Case {
    std::string name, printed, body;
  } cases[] = {
      {"pkg@all", "Removed package 'pkg' with scope 'all'.\n",
       R"({"scope":"all","version":"","comment":"why"})"},
      {"pkg@current", "Removed package 'pkg' with scope 'current'.\n",
       R"({"scope":"current","version":"","comment":"why"})"},
      {"pkg@1.2.3", "Removed package 'pkg' with scope '1.2.3'.\n",
       R"({"scope":"version","version":"1.2.3","comment":"why"})"},
      {"pkg@", "Removed package 'pkg' with scope ''.\n",
       R"({"scope":"version","version":"","comment":"why"})"},
      {"a b/c@all", "Removed package 'a b/c' with scope 'all'.\n",
       R"({"scope":"all","version":"","comment":"why"})"},
  };
  for (const auto& c : cases) {
    auto r = Run({"remove", "--source", "local", "--name", c.name, "--comment", "why"});
    EXPECT_TRUE(Printed(r, c.printed)) << c.name;
    // The look-up and the removal; fatal because the second request is read next.
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(Request(r, 1).method, "DELETE");
    EXPECT_EQ(Request(r, 1).body, c.body);
    // The removal carries a JSON body without declaring its type, and this pins it.
    EXPECT_FALSE(Request(r, 1).HasHeader("Content-Type"));
  }
  // The name needs exactly one "@": "pkg" has none and "a@b@c" has two.
  for (const std::string name : {"pkg", "a@b@c"}) {
    auto r = Run({"remove", "--source", "local", "--name", name});
    EXPECT_TRUE(Failed(r,
                       "Version not understood. Please use package-name@all, package-name@current, "
                       "package-name@1.2.3.",
                       true));
  }
  // A missing flag is noticed before the source look-up, so no request is made, unlike the
  // refusals of add.
  auto r = Run({"remove", "--source", "local"});
  EXPECT_TRUE(Failed(r, "To remove a package use the --name and --source flags.", true));
  EXPECT_TRUE(r.requests.empty());
  // A refusal of the server prints no usage.
  r = Run({"remove", "--source", "local", "--name", "other@all"});
  // No route exists for "other", so the test server's own error text stands in for a server
  // refusal and must reach the user unchanged.
  EXPECT_TRUE(Failed(r, "test server: no route for DELETE /__api__/sources/3/packages/other", false));

  r = Run({"archive", "--source", "local", "--name", "my pkg&x"});
  EXPECT_TRUE(Printed(r, "Archived package 'my pkg&x'.\n"));
  ASSERT_EQ(r.requests.size(), 2u);
  // The opposite of remove: a JSON content type with an empty body.
  EXPECT_EQ(Request(r, 1).Header("Content-Type"), "application/json");
  EXPECT_EQ(Request(r, 1).body, "");
  EXPECT_TRUE(Failed(Run({"archive", "--name", "x"}),
                     "To archive a package use the --name and --source flags.", true));
  r = Run({"archive", "--source", "local", "--name", "other"});
  // A server refusal prints the usage text for archive but not for remove.
  EXPECT_TRUE(Failed(r, "test server: no route for POST /__api__/sources/3/packages/other/archive", true));
}

TEST_F(PackageCommandsTest, ServerRefusalOfAnUpload) {
  // Only the text under "error" is shown to the user; the code and payload are not.
  server().AddJson(
      "POST", "/__api__/sources/3/packages", 409,
      R"({"code":16,"error":"The target object does not match the provided version.","payload":null})");
  Pkg("a.tar.gz");
  auto r = Run({"add", "--source", "local", "--path", Path("a.tar.gz")});
  EXPECT_TRUE(Failed(r, "The target object does not match the provided version.", true));
}

// One archive is sent over TLS, first with the certificate refused and then with the check
// switched off; after that a binary goes over plain HTTP, and a run without a token is stopped.
TEST_F(PackageCommandsTest, RemoteUploadsCarryTheTokenOverTls) {
  TestServer remote;
  ASSERT_TRUE(remote.StartTls()) << remote.error();
  remote.AddJson("GET", "/__api__/sources", 200, kSources);
  remote.AddRoute(Route{.method = "POST", .path = "/__api__/sources/3/packages", .status = 204});
  std::string a = Pkg("a.tar.gz");
  // The proxy setting names a port where no proxy is started by this test. The second run still
  // arrives, so the variable is not applied to this server's address.
  Env env{{"VORLANPM_ADDRESS", remote.BaseUrl()},
          {"VORLANPM_TOKEN", "tok-1"},
          {"https_proxy", "http://127.0.0.1:9"}};

  auto refused = RunWith({"add", "--source", "local", "--path", Path("a.tar.gz")}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
  // The handshake fails before a request is written, so neither the token nor the file has left
  // the client.
  EXPECT_TRUE(remote.Requests().empty());

  auto r =
      RunWith({"add", "--source", "local", "--path", Path("a.tar.gz"), "--insecure-ssl-skip-verify"}, env);
  EXPECT_TRUE(Printed(r, "Added package '" + Path("a.tar.gz") + "'.\n"));
  auto reqs = remote.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Request(reqs, 0).path, "/__api__/sources");
  // The source list is fetched without the token; the upload is what carries it.
  EXPECT_FALSE(Request(reqs, 0).HasHeader("Authorization"));
  EXPECT_EQ(Request(reqs, 1).Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(Request(reqs, 1).Header("Transfer-Encoding"), "chunked");
  std::string bd = Request(reqs, 1).Header("Boundary");
  EXPECT_EQ(Request(reqs, 1).body, FilePart(bd, 0, Path("a.tar.gz"), a) + Field(bd, "overwrite", "false") +
                                       "\r\n--" + bd + "--\r\n");
  EXPECT_TRUE(server().Requests().empty());  // nothing went to the local socket

  // Plain HTTP with --address winning over the variable; binaries too.
  TestServer plain;
  ASSERT_TRUE(plain.StartTcp());
  plain.AddJson("GET", "/__api__/sources", 200, kSources);
  plain.AddJson("POST", "/__api__/sources/3/binaries", 200, "[]");
  // The variable in env still names the TLS server, whose certificate would be refused, so success
  // here proves that -a took precedence.
  r = RunWith({"add", "binary", "-a", plain.BaseUrl(), "--source", "local", "--distribution", "jammy",
               "--path", Path("a.tar.gz")},
              env);
  // An empty list of results prints the same single empty line as an answer that is not a list.
  EXPECT_TRUE(Printed(r, "\n"));
  ASSERT_EQ(plain.Requests().size(), 2u);
  EXPECT_EQ(Request(plain.Requests(), 1).Header("Authorization"), "Bearer tok-1");

  // The path "x" does not exist, yet the missing token is what gets reported: it is checked first,
  // and the message goes to standard output.
  r = RunWith({"add", "--source", "local", "--path", "x"}, {{"VORLANPM_ADDRESS", plain.BaseUrl()}});
  EXPECT_EQ(r.out,
            "The VORLANPM_TOKEN environment variable is not set. Please set this variable to use remote "
            "authentication.\n");
  EXPECT_EQ(r.status, 1);
}

// An address may carry a proxy's Basic credentials: they are sent as given but never shown.
TEST_F(PackageCommandsTest, UserInformationInTheAddressStaysOutOfErrors) {
  // Taken from a server that is destroyed at the end of the block, so the number is a real port on
  // which the connection will be refused.
  uint16_t closed;
  {
    TestServer gone;
    ASSERT_TRUE(gone.StartTcp()) << gone.error();
    closed = gone.port();
  }
  TestServer tls;
  ASSERT_TRUE(tls.StartTls()) << tls.error();
  TestServer plain;
  ASSERT_TRUE(plain.StartTcp()) << plain.error();
  // The request is recorded but gets no usable answer, which gives a failure after the credentials
  // have been sent.
  plain.AddRoute(Route{.method = "GET", .path = "/__api__/sources", .drop = true});
  Pkg("a.tar.gz");
  // Three points of failure: connecting, the TLS handshake and waiting for the answer. Each may
  // build its error text differently, so each is checked for leaks.
  struct Case {
    std::string shown;  // the address as an error may show it
    bool reaches;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed), false},
      {tls.BaseUrl(), false},  // the self-signed certificate is refused
      {plain.BaseUrl(), true},
  };
  for (const auto& c : cases) {
    std::string address = c.shown;
    address.insert(address.find("://") + 3, "admin:PW@");
    // Keeps the count below to this run's requests.
    plain.ClearRequests();
    auto r = RunWith({"add", "-a", address, "--source", "local", "--path", Path("a.tar.gz")},
                     {{"VORLANPM_TOKEN", "tok-1"}});
    EXPECT_EQ(r.status, 1) << address;
    // Only the start is compared, as the cause after the colon differs from case to case.
    EXPECT_TRUE(r.err.starts_with("Error: Get \"" + c.shown + "/__api__/sources\": ")) << r.err;
    // Both streams are searched, so a leak into ordinary output is caught as well as one in the
    // error.
    EXPECT_EQ((r.out + r.err).find("PW"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("admin"), std::string::npos) << r.out << r.err;
    if (c.reaches) {
      ASSERT_EQ(plain.Requests().size(), 1u);
      // A token is set too, but the source look-up carries the address's Basic credentials and not
      // the token.
      EXPECT_EQ(Request(plain.Requests(), 0).Header("Authorization"), "Basic YWRtaW46UFc=");  // admin:PW
    }
  }
  // The certificate was refused during the handshake, so the credentials were not sent to that
  // server.
  EXPECT_TRUE(tls.Requests().empty());
}

// A bare server on the tool's socket for what the scripted one cannot do mid-body: answer before reading the
// body, vanish, or watch the file change. It answers the source list, then hands the upload to `on_upload`
// (with the connection and what was read after the request head).
class RawServer {
 public:
  using OnUpload = std::function<void(int fd, std::string rest)>;
  // An existing socket file would make bind fail, so it is removed first. The socket is listening
  // before the thread starts, and a client may therefore connect as soon as the constructor
  // returns.
  RawServer(const std::string& path, OnUpload on_upload) : on_upload_(std::move(on_upload)) {
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays NUL-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The outcome is kept for ok() and not asserted here, since a fatal assertion cannot be used
    // in a constructor. Tests check it before they run the tool.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this] { Loop(); });
  }
  // The shutdown makes a blocked accept fail, which ends Loop; joining without it would wait
  // forever. The join also waits for a running callback, so whatever that callback captured must
  // outlive this object.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  // Serves one connection at a time: any number of GETs, then one upload, after which the
  // connection is closed. The client may reuse one connection or open a new one for the upload;
  // both work.
  void Loop() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Lives as long as the connection, because one read may bring the end of a request head
      // together with the start of what follows.
      std::string in;
      char buf[65536];
      bool done = false;
      while (!done) {
        size_t end;
        // A head may arrive in several pieces, so reading goes on until the empty line is found.
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) {
            done = true;
            break;
          }
          in.append(buf, static_cast<size_t>(n));
        }
        // The client closed before a complete head arrived, so `end` holds no position and must
        // not be used.
        if (done) break;
        std::string head = in.substr(0, end);
        // Drops the head and its four-byte terminator. What is left is the part of the chunked
        // body that was already read, and it goes to the callback as `rest`.
        in.erase(0, end + 4);
        if (head.starts_with("GET")) {
          // The length is needed because the connection stays open: without it the client could
          // not tell where the list ends.
          std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kSources.size()) + "\r\n\r\n" + kSources;
          (void)!::write(c, answer.data(), answer.size());
          continue;
        }
        on_upload_(c, in);
        // When the callback returns the connection is closed, so a callback that simply returns is
        // how a test makes the server vanish.
        done = true;
      }
      ::close(c);
    }
  }
  // Called on the server's own thread, which is why results handed back to a test go through
  // atomics.
  OnUpload on_upload_;
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

// Reads until the client closes; whether the body's last chunk arrived.
bool ReadToEndSawLastChunk(int fd, std::string seen) {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
    // The end marker "\r\n0\r\n\r\n" is 7 bytes and may be split between two reads. Keeping the
    // last 16 bytes is enough to join the pieces without storing megabytes.
    if (seen.size() > 16) seen.erase(0, seen.size() - 16);
    // Returns at once instead of waiting for the client to close: after a complete body the client
    // is itself waiting for an answer, and each side would wait for the other.
    if (seen.ends_with("\r\n0\r\n\r\n")) return true;
  }
  return false;
}

// Runs uploads against servers and files that misbehave part-way. Each block has its own RawServer
// on the same socket path, and its destructor ends that server before the next one binds.
TEST_F(PackageCommandsTest, UploadsThatCannotFinishFailPromptly) {
  // The scripted server has to give up the socket before a RawServer can take its place.
  server().Stop();
  Pkg("a.tar.gz");
  // 24 MiB of stored bytes after a valid gzip-tar start: far more than the socket buffers hold.
  std::string big = Path("big.tar.gz");
  // The genuine archive at the start passes the package check, and the appended bytes make it
  // large. It is a lambda because a later case cuts the file down and it has to be built again.
  auto make_big = [&] {
    MakePackage(big, Pack::kTarGz);
    std::ofstream(big, std::ios::app | std::ios::binary) << std::string(24 << 20, 'z');
  };
  make_big();
  auto started = std::chrono::steady_clock::now();
  {
    // Refused at once, before the body is read.
    RawServer s(sock_path(), [](int fd, std::string) {
      // The answer arrives while the client is still sending. It must be read and reported, rather
      // than the write error that follows when the connection closes on the unread body.
      std::string body =
          R"({"code":11,"error":"You don't have permission to perform this operation.","payload":null})";
      std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(fd, answer.data(), answer.size());
    });
    ASSERT_TRUE(s.ok());
    auto r = Run({"add", "--source", "local", "--path", big});
    EXPECT_TRUE(Failed(r, "You don't have permission to perform this operation.", true));
  }
  {
    // Gone after the first bytes, without a word.
    RawServer s(sock_path(), [](int fd, std::string) {
      char buf[4096];
      (void)!::read(fd, buf, sizeof buf);
    });
    ASSERT_TRUE(s.ok());
    auto r = Run({"add", "--source", "local", "--path", big});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: Post \"http://unix/__api__/sources/3/packages\": ")) << r.err;
    EXPECT_EQ(r.out.find("Added"), std::string::npos);
  }
  {
    // An interim answer the client did not ask for does not stop the body.
    RawServer s(sock_path(), [](int fd, std::string rest) {
      std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::write(fd, interim.data(), interim.size());
      // The final answer is sent only after a complete body, so a client that took the interim 100
      // for the result would not get its success line.
      if (!ReadToEndSawLastChunk(fd, rest)) return;
      std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
      (void)!::write(fd, answer.data(), answer.size());
    });
    ASSERT_TRUE(s.ok());
    auto r = Run({"add", "--source", "local", "--path", big});
    EXPECT_TRUE(Printed(r, "Added package '" + big + "'.\n"));
  }
  // Whether the server saw a complete body (set once it has read to the end).
  std::atomic<bool> last_chunk{true}, late_last_chunk{true};
  {
    // The file shrinks while it is sent: the error names it and the body never ends.
    RawServer s(sock_path(), [&](int fd, std::string rest) {
      // Once the file is being sent.
      std::string got = rest;
      char buf[65536];
      ssize_t n;
      // Reads 1 MiB (1 << 20 bytes) first, which proves that the file is open and on its way.
      // Shrinking it sooner could take effect before the upload began and test something else.
      while (got.size() < (1 << 20) && (n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
      // The client has read far beyond 1000 bytes by now, so its next reads meet the end of the
      // file well short of the size it started with.
      std::filesystem::resize_file(big, 1000);
      last_chunk = ReadToEndSawLastChunk(fd, "");
    });
    ASSERT_TRUE(s.ok());
    auto r = Run({"add", "--source", "local", "--path", big});
    EXPECT_TRUE(Failed(r, "'" + big + "' changed while it was being uploaded", true));
  }
  // Leaving the block joined the server's thread, so the flag holds its final value. It starts as
  // true, so a callback that never ran would fail here. A last chunk would have made the truncated
  // file look complete to the server.
  EXPECT_FALSE(last_chunk);
  {
    // A file removed between the check and its turn.
    Pkg("late.tar.gz");
    RawServer s(sock_path(), [&](int fd, std::string rest) {
      // The big file is first in the list and its body is still unread, so the client is held up
      // by full socket buffers and cannot have opened the second file yet.
      std::filesystem::remove(Path("late.tar.gz"));
      late_last_chunk = ReadToEndSawLastChunk(fd, rest);
    });
    ASSERT_TRUE(s.ok());
    // Restores the size that the previous case cut to 1000 bytes; a small file would fit in the
    // buffers and the client might reach the second one before its removal.
    make_big();
    auto r = Run({"add", "--source", "local", "--path", big + "," + Path("late.tar.gz")});
    EXPECT_TRUE(Failed(r, "open " + Path("late.tar.gz") + ": no such file or directory", true));
  }
  // Although the first file was sent whole, the body must stay unfinished, or the server could
  // accept a partial set of packages.
  EXPECT_FALSE(late_last_chunk);
  // One limit for all the cases together, which catches a client that does report the failure but
  // only after a long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelvo::testing

namespace kelvo::testing {
namespace {

// The progress line needs a real terminal on standard error, so the built binary runs on a pseudo-terminal.
TEST_F(PackageCommandsTest, ProgressLineOnATerminalOnly) {
  NoContent("POST", "/__api__/sources/3/packages");
  Pkg("a.tar.gz");
  std::string big = Path("big.tar.gz");
  MakePackage(big, Pack::kTarGz);
  // 8 << 20 bytes on top of two small archives: the total is slightly over 8 MiB and still rounds
  // to the "8.0 MiB" expected below.
  std::ofstream(big, std::ios::app | std::ios::binary) << std::string(8 << 20, 'z');

  // A pseudo-terminal merges standard output and standard error, so r.out holds the progress line
  // and the result in the order a user would see them.
  auto r = RunKelvoPty({"add", "--source", "local", "--path", Path("a.tar.gz") + "," + big}, EnvWith({}), "");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string& shown = r.out;  // the terminal's line ends are "\r\n"
  // The leading carriage return is what redraws the line in place.
  EXPECT_NE(shown.find("\rUploading "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" of 8.0 MiB"), std::string::npos) << shown;
  // Erased before the result is printed.
  EXPECT_TRUE(shown.ends_with("\r\x1b[KAdded 2 packages.\r\n")) << shown;

  // Standard error is a terminal here, but a dumb one that cannot erase a line, so the progress
  // line must be left out.
  r = RunWith({"add", "--source", "local", "--path", big}, {{"TERM", "dumb"}}, "",
              cli::Terminal{.in = {}, .out = {}, .err = {.is_tty = true, .width = 80}, .dumb = true});
  EXPECT_TRUE(Printed(r, "Added package '" + big + "'.\n"));

  // The same two files through the built binary without a terminal: the empty standard error shows
  // that nothing of the progress line reaches a pipe or log.
  r = RunBinary({"add", "--source", "local", "--path", Path("a.tar.gz") + "," + big});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Added 2 packages.\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelvo::testing

// Choosing and checking the files of an upload, and the multipart body made from them.
#include "client/packages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/kelvo_client.h"
#include "commands/package_files.h"
#include "server/test_server.h"

namespace kelvo::client {
namespace {

using testing::MakePackage;
using testing::Pack;
using testing::WriteBytes;
using namespace std::string_literals;

// Follows an upload from its list of names to the request. Names come from a CSV file or a path
// string, validatePackages checks the files and returns them with their file information, and
// MultipartBody streams them, stopping when a file no longer matches that information. The fixture
// gives a test its own directory and assembles the full expected error text, of which this
// constant is the end. The last test sends a body through KelvoClient to a scripted server, over a
// Unix socket and over TLS.
constexpr const char* kClosing =
    "No packages were added because issues were found, please fix the error(s) above and try adding the "
    "packages "
    "again.\n";

class PackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kelvo-packages-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  // The whole error of a failed check, or "" when it passed.
  std::string Problems(const std::vector<std::string>& list, const std::string& distro = "") {
    auto r = validatePackages(list, distro);
    return r ? "" : r.error().message;
  }
  // Each problem line must bring its own newline; the one added here then makes the empty line
  // before the closing text.
  static std::string Message(const std::string& lines) {
    return "there was an error reading the packages provided:\n" + lines + "\n" + kClosing;
  }
  std::string dir_;
};

TEST_F(PackagesTest, CsvListTakesTheFirstFieldTrimmed) {
  // One input for several rules: an empty line is skipped, a quoted field may hold a comma and is
  // trimmed inside its quotes too, and a doubled quote stands for one.
  WriteBytes(P("list.csv"), " a.tar.gz ,x\n\n\" b, c.tar.gz\t\",y\r\n\"d \"\"q\"\".tar.gz\",z\n");
  auto list = parsePackagesCSV(P("list.csv"));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::vector<std::string>{"a.tar.gz", "b, c.tar.gz", "d \"q\".tar.gz"}));

  WriteBytes(P("ragged.csv"), "a.tar.gz,x\nb.tar.gz\n");
  auto ragged = parsePackagesCSV(P("ragged.csv"));
  ASSERT_FALSE(ragged);
  EXPECT_EQ(ragged.error().message, "record on line 2: wrong number of fields");

  // A name holding NUL would be cut at it by the system's calls: refused, naming the line its record begins
  // on.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"a.tar.gz\na.tar.gz\0x\n"s, "record on line 2: NUL byte in the package name"},
      {"a.tar.gz\n\n\"b\nc\0\"\n"s, "record on line 3: NUL byte in the package name"},
      {"a.tar.gz,x\0y\n"s, ""},  // only the name counts
  };
  for (const auto& c : cases) {
    WriteBytes(P("nul.csv"), c.text);
    auto r = parsePackagesCSV(P("nul.csv"));
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.text;
  }

  // Lists from Windows: CR LF line ends, and a byte-order mark before the first name that is dropped (once:
  // a second one is part of the name).
  struct Listed {
    // The literals are split after the mark because a following "a" or "b" would be read as
    // another hex digit of the escape. Where a quote follows, the mark must go before parsing, or
    // the quote would not open the field and the name would break at its comma.
    std::string text;
    std::vector<std::string> names;
  } listed[] = {
      {"a.tar.gz,x\r\n\r\nb.tar.gz,y\r\n", {"a.tar.gz", "b.tar.gz"}},
      {"\xEF\xBB\xBF"
       "a.tar.gz\r\nb.tar.gz",
       {"a.tar.gz", "b.tar.gz"}},
      {"\xEF\xBB\xBF\"a, b.tar.gz\",x\r\n", {"a, b.tar.gz"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a.tar.gz\n",
       {"\xEF\xBB\xBF"
        "a.tar.gz"}},
      {"a.tar.gz\n\xEF\xBB\xBF"
       "b.tar.gz\n",
       {"a.tar.gz",
        "\xEF\xBB\xBF"
        "b.tar.gz"}},
  };
  for (const auto& c : listed) {
    WriteBytes(P("win.csv"), c.text);
    auto r = parsePackagesCSV(P("win.csv"));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.names) << c.text;
  }

  auto missing = parsePackagesCSV(P("none.csv"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + P("none.csv") + ": no such file or directory");
}

TEST_F(PackagesTest, InputChoiceRules) {
  MakePackage(P("a.tar.gz"), Pack::kTarGz);
  MakePackage(P("b.tar.gz"), Pack::kTarGz);
  // Blanks around the entries, a space and tab after the comma and a newline at the end, are not
  // part of the names.
  auto both = multiPackageInput("", P("a.tar.gz") + ", \t" + P("b.tar.gz") + "\n");
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(*both, (std::vector<std::string>{P("a.tar.gz"), P("b.tar.gz")}));

  struct Case {
    // ".csv" counts inside a name as well as at its end, so "list.csv.tar.gz" is refused too. The
    // files in these rows are not created, so the refusal rests on the text alone.
    std::string csv, path, error;
  } cases[] = {
      {"", "a.tar.gz,list.csv", "the path cannot contain a CSV file"},
      {"", "a.tar.gz,list.csv.tar.gz", "the path cannot contain a CSV file"},
      {"x.csv,y.csv", "", "the --file-in flag cannot contain a list of paths"},
  };
  for (const auto& c : cases) {
    auto r = multiPackageInput(c.csv, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message, c.error);
  }
  // A trailing comma leaves an empty entry, reported like a missing file.
  auto trailing = multiPackageInput("", P("a.tar.gz") + ",");
  ASSERT_TRUE(trailing) << trailing.error().message;
  EXPECT_EQ(*trailing, (std::vector<std::string>{P("a.tar.gz"), ""}));
  EXPECT_EQ(Problems(*trailing), Message("\t- '' does not exist\n"));
}

TEST_F(PackagesTest, EachFileIsCheckedByItsHeadersAndDistribution) {
  MakePackage(P("ok.tar.gz"), Pack::kTarGz);
  MakePackage(P("ok.zip"), Pack::kZip);
  MakePackage(P("empty.zip"), Pack::kEmptyZip);
  MakePackage(P("empty.tar.gz"), Pack::kEmptyTarGz);
  MakePackage(P("plain.tar.gz"), Pack::kPlainTar);
  std::string good = MakePackage(P("whole.tar.gz"), Pack::kTarGz);
  // Twelve bytes hold the ten-byte gzip header and two bytes of compressed data, so the file
  // starts like a gzip but yields no complete tar header.
  WriteBytes(P("cut.tar.gz"), good.substr(0, 12));
  WriteBytes(P("text.tar.gz"), "just some text\n");
  WriteBytes(P("text.zip"), "just some text\n");
  // A directory with a package's name: the extension fits, so the refusal has to come from what
  // the entry is.
  ASSERT_EQ(mkdir(P("dir.tar.gz").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(P("fifo.tar.gz").c_str(), 0644), 0);  // opened without blocking and refused unread

  struct Case {
    // Empty means that the check passes. "text.zip" without a distribution gives two lines, so the
    // distribution rule and the content check both report. The spellings "Windows" and "WINDOWS"
    // show that case does not matter, and /dev/zero has no end, so reading it through would not
    // return.
    std::string file, distro, lines;
  } cases[] = {
      {P("ok.tar.gz"), "", ""},
      {P("ok.tar.gz"), "jammy", ""},
      {P("ok.zip"), "windows", ""},
      {P("empty.zip"), "Windows", ""},
      {P("ok.zip"), "", "\t- ZIP archives are only supported by the 'windows' distribution.\n"},
      {P("ok.tar.gz"), "WINDOWS", "\t- only ZIP archives are supported by the 'windows' distribution.\n"},
      {P("text.zip"), "",
       "\t- ZIP archives are only supported by the 'windows' distribution.\n\t- '" + P("text.zip") +
           "' is not a valid package\n"},
      {P("empty.tar.gz"), "", "\t- '" + P("empty.tar.gz") + "' is not a valid package\n"},
      {P("plain.tar.gz"), "", "\t- '" + P("plain.tar.gz") + "' is not a valid package\n"},
      {P("cut.tar.gz"), "", "\t- '" + P("cut.tar.gz") + "' is not a valid package\n"},
      {P("text.tar.gz"), "", "\t- '" + P("text.tar.gz") + "' is not a valid package\n"},
      {P("dir.tar.gz"), "", "\t- '" + P("dir.tar.gz") + "' is not a valid package\n"},
      {P("fifo.tar.gz"), "", "\t- '" + P("fifo.tar.gz") + "' is not a valid package\n"},
      {"/dev/zero", "", "\t- '/dev/zero' is not a valid package\n"},
      {P("gone.tar.gz"), "", "\t- '" + P("gone.tar.gz") + "' does not exist\n"},
      {P("ok.tar.gz/x"), "", "\t- '" + P("ok.tar.gz/x") + "': not a directory\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Problems({c.file}, c.distro), c.lines.empty() ? "" : Message(c.lines))
        << c.file << " " << c.distro;
}

TEST_F(PackagesTest, ProblemsAreCollectedInListOrder) {
  MakePackage(P("ok.tar.gz"), Pack::kTarGz);
  WriteBytes(P("bad.tar.gz"), "text");
  // The second mention of the good file is reported at its own place, after the bad one. The last
  // entry has no directory, so it is looked up in the working directory and reported as missing,
  // not as a repeat.
  EXPECT_EQ(Problems({P("gone.tar.gz"), P("ok.tar.gz"), P("bad.tar.gz"), P("ok.tar.gz"), "ok.tar.gz"}),
            Message("\t- '" + P("gone.tar.gz") + "' does not exist\n\t- '" + P("bad.tar.gz") +
                    "' is not a valid package\n\t- '" + P("ok.tar.gz") +
                    "' cannot be included multiple times\n\t- 'ok.tar.gz' does not exist\n"));
}

TEST_F(PackagesTest, UnreadableFilesAreNamed) {
  MakePackage(P("locked.tar.gz"), Pack::kTarGz);
  // Mode 0 takes read permission from the owner too, so the test also works when it is not run as
  // root.
  ASSERT_EQ(chmod(P("locked.tar.gz").c_str(), 0), 0);
  // mkdtemp creates the directory for its owner alone. Another user could not get into it, and the
  // error would come from the directory instead of the file.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // Root reads anything: check as nobody for the length of the call.
  bool dropped = geteuid() == 0 && seteuid(65534) == 0;
  // Still root here means that the switch failed. Root would read the file despite its mode, so
  // the test is skipped.
  if (geteuid() == 0) GTEST_SKIP() << "cannot drop root";
  std::string problems = Problems({P("locked.tar.gz")});
  if (dropped) {
    // Root comes back before the result is compared, so that a mismatch cannot leave the process
    // as nobody; TearDown needs the rights to empty the directory.
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(problems, Message("\t- '" + P("locked.tar.gz") + "': permission denied\n"));
}

// The files as the check would give them: their information now.
std::vector<CheckedFile> Checked(const std::vector<std::string>& names) {
  std::vector<CheckedFile> out;
  for (const auto& n : names) {
    auto info = platform::PathInfo(n);
    // A file that cannot be looked up gets empty information instead of stopping here, so the body
    // is what reports it.
    out.push_back({n, info ? *info : platform::FileInfo{}});
  }
  return out;
}

// Reads the whole body in pieces of `piece` bytes.
Result<std::string> Drain(MultipartBody& body, size_t piece = 7) {
  std::string out;
  // The default piece of 7 bytes is shorter than the part headers, so boundaries and headers are
  // spread over many reads and the body has to remember its place within them.
  std::vector<char> buf(piece);
  while (true) {
    auto n = body.Read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    // Zero bytes means the end of the body, so Read must not return it between parts, not even for
    // an empty file.
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST_F(PackagesTest, MultipartBodyIsExact) {
  WriteBytes(P("a.tar.gz"), "AAAA");
  WriteBytes(P("b \"q\".tar.gz"), "");
  uint64_t seen = 0, total = 0;
  MultipartBody body("BND", Checked({P("a.tar.gz"), P("b \"q\".tar.gz")}),
                     {{"overwrite", "true"}, {"distro", ""}},
                     [&](uint64_t s, uint64_t t) { seen = s, total = t; });
  // Progress covers file content and leaves out boundaries, headers and form fields: with files of
  // 4 and 0 bytes both counters end at 4.
  auto text = Drain(body);
  ASSERT_TRUE(text) << text.error().message;
  // Files come first, numbered from file0, then the form fields in the given order. Quotes in a
  // file name get a backslash, as they would otherwise end the quoted value. The empty file and
  // the empty field still have their parts.
  EXPECT_EQ(*text, "--BND\r\nContent-Disposition: form-data; name=\"file0\"; filename=\"" + P("a.tar.gz") +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\nAAAA"
                       "\r\n--BND\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"" +
                       P("b \\\"q\\\".tar.gz") +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                       "\r\n--BND\r\nContent-Disposition: form-data; name=\"overwrite\"\r\n\r\ntrue"
                       "\r\n--BND\r\nContent-Disposition: form-data; name=\"distro\"\r\n\r\n"
                       "\r\n--BND--\r\n");
  EXPECT_TRUE(body.Complete());
  EXPECT_EQ(seen, 4u);
  EXPECT_EQ(total, 4u);
  // Multipart boundaries may have at most 70 characters, so 60 fits.
  EXPECT_EQ(RandomBoundary().size(), 60u);
  EXPECT_NE(RandomBoundary(), RandomBoundary());
}

TEST_F(PackagesTest, AFileThatChangesOrVanishesStopsTheBody) {
  // One MiB is far more than the 4096 bytes of the first read, so the file is still being sent
  // when it changes.
  std::string big(1 << 20, 'x');
  WriteBytes(P("shrinks.tar.gz"), big);
  {
    MultipartBody body("B", Checked({P("shrinks.tar.gz")}), {{"overwrite", "false"}});
    char buf[4096];
    ASSERT_TRUE(body.Read(buf, sizeof buf));
    // Cuts the file to 1000 bytes after its full size went into the announced length. The missing
    // bytes cannot be supplied, so the body must fail instead of ending early.
    ASSERT_EQ(truncate(P("shrinks.tar.gz").c_str(), 1000), 0);
    auto rest = Drain(body, 4096);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message, "'" + P("shrinks.tar.gz") + "' changed while it was being uploaded");
    EXPECT_FALSE(body.Complete());
    ASSERT_TRUE(body.Failure());
    // The error is remembered: a later Read must not go on with the next part or report a normal
    // end.
    EXPECT_FALSE(body.Read(buf, sizeof buf));  // stays failed
  }
  WriteBytes(P("grows.tar.gz"), big);
  {
    MultipartBody body("B", Checked({P("grows.tar.gz")}), {});
    char buf[4096];
    ASSERT_TRUE(body.Read(buf, sizeof buf));
    // The four extra bytes are not part of the checked size. Sending just the old size would look
    // complete, so growth has to be noticed and reported as well.
    std::ofstream(P("grows.tar.gz"), std::ios::app) << "more";
    auto rest = Drain(body, 1 << 16);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message, "'" + P("grows.tar.gz") + "' changed while it was being uploaded");
  }
  // Given empty information for a file that was not created, so the failure comes from opening it
  // when its turn comes, not from the constructor.
  MultipartBody gone("B", {{P("vanished.tar.gz"), {}}}, {});
  auto r = Drain(gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + P("vanished.tar.gz") + ": no such file or directory");

  // Between the check and its turn, a file is replaced by another of the same size, or grows: the body sends
  // neither, and the announced length stays the checked one.
  MakePackage(P("a.tar.gz"), Pack::kTarGz);
  MakePackage(P("b.tar.gz"), Pack::kTarGz);
  WriteBytes(P("c.tar.gz"), "CCCC");
  auto checked = validatePackages({P("a.tar.gz"), P("b.tar.gz")}, "");
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_EQ(checked->size(), 2u);
  EXPECT_EQ((*checked)[1].name, P("b.tar.gz"));
  EXPECT_EQ((*checked)[1].info.size, std::filesystem::file_size(P("b.tar.gz")));
  MultipartBody replaced("B", *checked, {});
  // Taken before the files change, to show below that the length does not move with them; a
  // request announces it before the body is sent.
  uint64_t length = replaced.Length();
  std::filesystem::copy_file(P("b.tar.gz"), P("other"));
  // The rename puts a different file under the checked name with the same size and bytes.
  // Comparing sizes would not notice, so the body must also compare something else in the file
  // information.
  std::filesystem::rename(P("other"), P("b.tar.gz"));
  r = Drain(replaced);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "'" + P("b.tar.gz") + "' changed while it was being uploaded");
  EXPECT_EQ(replaced.Length(), length);
  // Two files, so that the second grows while the first is still ahead of it and the change falls
  // before its own turn.
  MultipartBody grown("B", Checked({P("a.tar.gz"), P("c.tar.gz")}), {});
  std::ofstream(P("c.tar.gz"), std::ios::app) << "more";
  r = Drain(grown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "'" + P("c.tar.gz") + "' changed while it was being uploaded");
}

// On both transports, a file cut short while it is sent ends the request with that error at once, and the
// server never receives a complete body (the scripted server records a request only once its body is whole).
TEST_F(PackagesTest, AFailingFileAbandonsTheRequestOnBothTransports) {
  std::string big = P("big.tar.gz");
  for (bool remote : {false, true}) {
    MakePackage(big, Pack::kTarGz);
    // 4 << 20 is 4194304 bytes of padding, so much of the body is still to come when the file is
    // cut. The file is rebuilt in both rounds because the one before leaves it at 100 bytes.
    std::ofstream(big, std::ios::app | std::ios::binary) << std::string(4 << 20, 'z');
    testing::TestServer server;
    ASSERT_TRUE(remote ? server.StartTls() : server.StartUnix(P("s.sock"))) << server.error();
    server.AddRoute(testing::Route{.method = "POST", .path = "/__api__/sources/3/packages", .status = 204});
    TransportOptions o;
    o.version = "v";
    // Bounds the wait if the request hangs. A timeout would still fail the test, since the exact
    // error text is compared.
    o.timeout = std::chrono::seconds(20);
    KelvoClient::Fields f;
    if (remote) {
      o.insecure_skip_verify = true;
      f.address = server.BaseUrl();
      f.token = "t";
    } else {
      // The connection goes to this socket path; the scheme and host below merely complete the
      // request's address.
      o.unix_socket = P("s.sock");
      f.scheme = "http";
      f.host = "unix";
    }
    f.transport = NewDefaultClient(o);
    KelvoClient client(std::move(f));
    bool cut = false;
    auto r = client.PackageInstall(3, {.files = {big}, .observe = [&](uint64_t, uint64_t) {
                                         // The progress callback runs while the body is being
                                         // sent, which places the cut in the middle of the
                                         // request. The flag limits it to the first call.
                                         if (!cut) std::filesystem::resize_file(big, 100);
                                         cut = true;
                                       }});
    ASSERT_FALSE(r) << remote;
    EXPECT_EQ(r.error().message, "'" + big + "' changed while it was being uploaded") << remote;
    // The server is stopped before its list is read, so that it is no longer adding requests while
    // the test looks.
    server.Stop();
    EXPECT_TRUE(server.Requests().empty()) << remote;
  }
}

}  // namespace
}  // namespace kelvo::client

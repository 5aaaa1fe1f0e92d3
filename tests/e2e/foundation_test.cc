// The root command, the version report, error mapping and list distributions through the real binary.
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "commands/package_files.h"
#include "e2e/harness.h"

namespace kelvo::testing {
namespace {

// The preprocessor joins KELVO_VERSION_STRING with its neighbours, so the macro has to be a string
// literal. The text stops before the build date, which differs from build to build, and the tests
// match only this much.
const std::string kClientLinePrefix =
    "Vorlan Vozezez Uzeduzo Client Version: " KELVO_VERSION_STRING "; Built on ";

// The framework builds a new fixture for each test, so routes and recorded requests never carry
// over from one test to the next. Within a test they do, which is why tests that change the answer
// call SetRoutes({}) first.
class FoundationTest : public E2ETest {
 protected:
  void Status(int status, const std::string& body) {
    server().AddJson("GET", "/__api__/status", status, body);
  }
};

TEST_F(FoundationTest, VersionReport) {
  // The expected day comes from the timestamp as written: 23:30 at -05:00 is already March 6 in
  // UTC, yet March 5 is printed. An empty date drops the "Built on" part, while an unparsable one
  // falls back to January 1, 0001. The last body is an ordinary literal, not a raw one, so that
  // \xff is a real byte; being invalid UTF-8, it comes out as U+FFFD (ef bf bd).
  struct Case {
    std::string body;
    std::string server_line;
  } cases[] = {
      {R"({"version":"2024.1.0-7","build_date":"2021-03-05T23:30:00-05:00"})",
       "Vorlan Vozezez Uzeduzo Server Version: 2024.1.0-7; Built on March 5, 2021"},
      {R"({"version":"2024.1.0-7","build_date":""})", "Vorlan Vozezez Uzeduzo Server Version: 2024.1.0-7"},
      {R"({"version":"2024.1.0-7","build_date":"yesterday"})",
       "Vorlan Vozezez Uzeduzo Server Version: 2024.1.0-7; Built on January 1, 0001"},
      {"{\"version\":\"2024.1.0-\xff\",\"build_date\":\"\"}",
       "Vorlan Vozezez Uzeduzo Server Version: 2024.1.0-\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    server().SetRoutes({});
    Status(200, c.body);
    auto r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(kClientLinePrefix)) << r.out;
    // The leading newline in the pattern forces the server text to be a complete line, and
    // ends_with makes it the last one.
    EXPECT_TRUE(r.out.ends_with("\n" + c.server_line + "\n")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // This list covers the runs of all the cases above. It must not be empty, or the loop below
  // would pass without checking anything.
  auto reqs = server().Requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/__api__/status");
    EXPECT_EQ(req.Header("X-Min-Compat-Version"), KELVO_VERSION_STRING);
  }
}

// A server that answers with an error does not fail the version report: the exit status stays 0
// and the "error" text of the JSON body becomes part of the server line on stdout. Compare the
// next test, where nothing answers and the status is 1.
TEST_F(FoundationTest, VersionReportWhenTheStatusRequestFails) {
  Status(500, R"({"code":0,"error":"An internal failure occurred."})");
  auto r = Run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      r.out.ends_with("\nVorlan Vozezez Uzeduzo Server Version: Could not retrieve version information from "
                      "server, err: An internal "
                      "failure occurred.\n"))
      << r.out;
}

TEST_F(FoundationTest, VersionReportWithoutSocket) {
  server().Stop();
  std::remove(sock_path().c_str());
  auto r = Run({"--version"});
  EXPECT_EQ(r.status, 1);
  // The build date is cut out of the actual output, from the end of the prefix to the first
  // newline, and put into the expected text, so everything else is compared exactly. Output
  // shorter than the prefix makes substr throw, which also fails the test.
  EXPECT_EQ(r.out,
            kClientLinePrefix +
                r.out.substr(kClientLinePrefix.size(), r.out.find('\n') - kClientLinePrefix.size()) +
                "\nError: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service "
                "running? Are you using the correct configuration?\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(FoundationTest, RootAloneAndGroupCommands) {
  auto r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Please choose a command.\n");
  EXPECT_NE(r.out.find("Usage:\n  kelvo [flags]\n  kelvo [command]\n"), std::string::npos) << r.out;

  // A group command prints its help and succeeds without reading any configuration.
  r = RunWith({"list", "--help"}, {{"VORLAN_PM_CONFIG", tmp() + "/missing.gcfg"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("distributions"), std::string::npos);
  r = RunWith({"completion", "bash"}, {{"VORLAN_PM_CONFIG", tmp() + "/missing.gcfg"}});
  EXPECT_EQ(r.status, 0);
  // Neither the bare root command nor the two group commands may contact the server.
  EXPECT_EQ(server().Requests().size(), 0u);
}

// Only a first argument of exactly "completion" skips the configuration; a flag before it does not.
TEST_F(FoundationTest, CompletionSkipsTheConfigurationOnlyAsFirstArgument) {
  std::string missing = tmp() + "/missing.gcfg";
  auto r = RunWith({"completion", "bash"}, {{"VORLAN_PM_CONFIG", missing}});
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunWith({"-c", missing, "completion", "bash"}, {});
  EXPECT_EQ(r.status, 1);
  // This message goes to stdout and stderr stays empty. It names the path given with -c, although
  // the base environment also sets VORLAN_PM_CONFIG to a file that exists.
  EXPECT_TRUE(r.out.starts_with("The configuration file " + missing + " does not exist.")) << r.out;
  EXPECT_EQ(r.err, "");
}

// Each case must be rejected by the parser alone: the error goes to stderr, the usage text to
// stdout, and the request count at the end proves that nothing was sent. Keep at least one
// argument in each case, since the failure message reads args[0].
TEST_F(FoundationTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"frobnicate"}, "Error: unknown command \"frobnicate\" for \"kelvo\"\n"},
      {{"list", "distributions", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"list", "distributions", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"completion"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"completion", "zsh"}, "Error: invalid argument \"zsh\" for \"kelvo completion\"\n"},
      {{"completion", "bash", "bash"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"list", "distributions", "--output-format"}, "Error: flag needs an argument: --output-format\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << "usage follows the error";
  }
  EXPECT_EQ(server().Requests().size(), 0u);
}

TEST_F(FoundationTest, ServerErrorsAreMapped) {
  // There is one case for each source of the message: the "error" field of a JSON body, the status
  // number when the body is empty, and a fixed sentence for 503, whose body is ignored.
  struct Case {
    int status;
    std::string body;
    std::string err;
  } cases[] = {
      {404, R"({"code":4,"error":"The requested object does not exist.","payload":null})",
       "Error: The requested object does not exist.\n"},
      {400, "", "Error: Error: expected status 200, instead received 400\n"},
      {503, "<html>down</html>",
       "Error: The Vorlan Vozezez Uzeduzo service is unavailable. Please check back soon.\n"},
  };
  for (const auto& c : cases) {
    server().SetRoutes({});
    Status(c.status, c.body);
    auto r = Run({"list", "distributions"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << "usage is off once the request is made";
  }
  // A 500 with a body that is not JSON reports the decoder's complaint, not the status.
  server().SetRoutes({});
  Status(500, "not json");
  auto r = Run({"list", "distributions"});
  EXPECT_EQ(r.status, 1);
  // Only the prefix and the absence of the status wording are checked, so the decoder's exact text
  // may change without breaking the test.
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(r.err.find("expected status"), std::string::npos) << r.err;
  // A 200 whose body is not JSON is an empty result, not an error.
  server().SetRoutes({});
  Status(200, "{{{");
  r = Run({"list", "distributions"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No binary distributions available.\n");
}

// Only the remote-capable commands ever use a remote address.
TEST_F(FoundationTest, LocalCommandsIgnoreTheRemoteAddress) {
  Status(200, R"({"distros":[{"name":"jammy","binaries":true}]})");
  // The fake server listens only on the Unix socket, so "jammy" can appear in the output only if
  // the address in the environment was ignored.
  auto r = RunWith({"list", "distributions"}, {{"VORLANPM_ADDRESS", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Binary distributions:\n  jammy\n");
}

TEST_F(FoundationTest, ServerThatDropsTheConnection) {
  server().AddRoute(kelvo::testing::Route{.method = "GET", .path = "/__api__/status", .drop = true});
  auto r = Run({"list", "distributions"});
  EXPECT_EQ(r.status, 1);
  // The host "unix" in the URL stands for the socket connection. What follows the colon is the
  // transport's own wording and is left open.
  EXPECT_TRUE(r.err.starts_with("Error: Get \"http://unix/__api__/status\": ")) << r.err;
}

TEST_F(FoundationTest, SocketTheUserMayNotOpen) {
  Status(200, "{}");
  // Connecting to a Unix socket on Linux needs write permission on its file, so mode 0600 shuts
  // out everyone but the owner and root. The directories above stay at 0755, so the refusal comes
  // from the socket itself. Switching to kNobody requires the tests to run as root; otherwise the
  // child exits with 126.
  chmod(sock_path().c_str(), 0600);
  auto r = RunWith({"list", "distributions"}, {}, "", kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Does your current user have the "
            "correct access to " +
                sock_path() + "?\n");
}

// The J delimiter is needed because the data contains )" after "(Jammy", which would end a plain
// raw string. The entries cover the filters and the decoder: rhel7 is hidden, opensuse15 has no
// binaries, bionic lacks several fields and has an unknown one, and windows spells its keys in
// another case.
const char* kDistros = R"J({"version":"1","distros":[
  {"name":"jammy","os":"linux","binaryDisplay":"Ubuntu 22.04","binaryURL":"jammy","display":"Ubuntu 22.04 (Jammy)","distribution":"ubuntu","release":"22.04","sysReqs":true,"binaries":true,"hidden":false,"official_kelvo":true},
  {"name":"rhel7","os":"linux","binaryURL":"centos7","binaries":true,"hidden":true},
  {"name":"bionic","os":"linux","display":"Ubuntu <18.04> & co","binaries":true,"extra":1},
  {"name":"opensuse15","binaries":false},
  {"NAME":"windows","OS":"windows","Binaries":true}
]})J";

TEST_F(FoundationTest, ListDistributionsHuman) {
  Status(200, kDistros);
  auto r = Run({"list", "distributions"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Two of the five entries are filtered out and the rest are sorted by name. The JSON form keeps
  // the server's order instead, with jammy before bionic.
  EXPECT_EQ(r.out, "Binary distributions:\n  bionic\n  jammy\n  windows\n");
  r = Run({"list", "distributions", "--output-format=JSON"});  // only "json" exactly selects JSON
  EXPECT_EQ(r.out, "Binary distributions:\n  bionic\n  jammy\n  windows\n");

  server().SetRoutes({});
  // Each entry fails a different filter, one for being hidden and the other for having no
  // binaries. With nothing left, the human form prints a sentence and the JSON form an empty array
  // rather than null.
  Status(200, R"({"distros":[{"name":"a","binaries":true,"hidden":true},{"name":"b","binaries":false}]})");
  r = Run({"list", "distributions"});
  EXPECT_EQ(r.out, "No binary distributions available.\n");
  r = Run({"list", "distributions", "-o", "json"});
  EXPECT_EQ(r.out, "[]\n");
}

// libsodium and libcrypto are loaded by what encrypts, not by every start; the dynamic loader's own report
// shows what a run loaded.
TEST_F(FoundationTest, EncryptionLibrariesLoadOnFirstUse) {
  Status(200, kDistros);
  // LD_DEBUG=files makes the glibc loader write its report to stderr, so these runs search stderr
  // for pieces of text instead of comparing it whole.
  Env loader_report = {{"LD_DEBUG", "files"}, {"VORLANPM_SERVER_DATADIR", tmp()}};
  auto list = RunWith({"list", "distributions"}, loader_report);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.err.find("file=libc.so.6"), std::string::npos) << list.err;  // the report is there
  EXPECT_EQ(list.err.find("libsodium"), std::string::npos) << list.err;
  EXPECT_EQ(list.err.find("libcrypto"), std::string::npos) << list.err;
  auto encrypt = RunWith({"encrypt"}, loader_report, "value\n");
  EXPECT_EQ(encrypt.status, 0) << encrypt.err;
  // The loader writes "dynamically loaded by" for a library opened at run time and "needed by" for
  // one linked in, so this text proves how libsodium arrived as well as that it did. The double
  // space is the loader's own.
  EXPECT_NE(encrypt.err.find("file=libsodium.so.23 [0];  dynamically loaded by"), std::string::npos)
      << encrypt.err;
}

// What every start pays for: the binary needs only the C and C++ runtimes. Anything else (libcurl, libsodium,
// libcrypto, zlib) is loaded by the command that uses it.
TEST_F(FoundationTest, LinksOnlyTheRuntimeLibraries) {
  // RunProcess does not search PATH, hence the full path. The -W option keeps readelf from
  // breaking long lines, since the loop below expects one entry per line.
  RunResult dynamic = RunProcess("/usr/bin/readelf", {"-d", "-W", KELVO_BIN}, {});
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  std::set<std::string> allowed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libc.so.6"};
#ifdef __SANITIZE_ADDRESS__
  // A build with AddressSanitizer links the sanitizer runtimes as well, and they must not count as
  // a violation.
  allowed.insert({"libasan.so.8", "libubsan.so.1"});
#endif
  std::istringstream lines(dynamic.out);
  int needed = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.find("(NEEDED)") == std::string::npos) continue;
    ++needed;
    // For a line ending in "Shared library: [libc.so.6]" the text between the brackets gives
    // "libc.so.6". The loader is matched by its "ld-linux" prefix because the rest of its name
    // depends on the architecture.
    size_t open = l.find('['), close = l.rfind(']');
    ASSERT_NE(open, std::string::npos) << l;
    std::string lib = l.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.contains(lib) || lib.starts_with("ld-linux")) << "linked at start: " << lib;
  }
  // Without this check, a change in the output of readelf that hid the entries would let the test
  // pass with nothing examined.
  EXPECT_GT(needed, 0) << dynamic.out;
}

// zlib comes in with the first package file checked, and the check works through the loaded library.
TEST_F(FoundationTest, CompressionLibraryLoadsForTheUploadCheckOnly) {
  // The two routes belong together: the source named "local" has id 3, and the upload must go to
  // the path that contains that id.
  server().AddJson("GET", "/__api__/sources", 200, R"({"Sources":[{"id":3,"name":"local","type":0}]})");
  server().AddRoute(Route{.method = "POST", .path = "/__api__/sources/3/packages", .status = 204});
  MakePackage(tmp() + "/a.tar.gz", Pack::kTarGz);
  // The gzip layer of this file is valid and only its contents are not a tar archive, so refusing
  // it requires decompressing it first.
  WriteBytes(tmp() + "/b.tar.gz", Gzip("not a tar file, but long enough to fill a whole tar block? no."));
  Env loader_report = {{"LD_DEBUG", "files"}};
  auto add = RunWith({"add", "--source", "local", "--path", tmp() + "/a.tar.gz"}, loader_report);
  EXPECT_EQ(add.status, 0) << add.out << add.err;
  EXPECT_NE(add.out.find("Added package '" + tmp() + "/a.tar.gz'."), std::string::npos) << add.out;
  EXPECT_NE(add.err.find("file=libz.so.1 [0];  dynamically loaded by"), std::string::npos) << add.err;
  auto refused = Run({"add", "--source", "local", "--path", tmp() + "/b.tar.gz"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("\t- '" + tmp() + "/b.tar.gz' is not a valid package\n"), std::string::npos)
      << refused.err;
  auto list = RunWith({"list", "distributions"}, loader_report);
  EXPECT_EQ(list.err.find("libz"), std::string::npos) << list.err;
}

TEST_F(FoundationTest, ListDistributionsJson) {
  Status(200, kDistros);
  auto r = Run({"-o", "json", "list", "distributions"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"J([
  {
    "name": "jammy",
    "os": "linux",
    "binaryDisplay": "Ubuntu 22.04",
    "binaryURL": "jammy",
    "display": "Ubuntu 22.04 (Jammy)",
    "distribution": "ubuntu",
    "release": "22.04",
    "sysReqs": true,
    "binaries": true,
    "hidden": false,
    "official_kelvo": true
  },
  {
    "name": "bionic",
    "os": "linux",
    "binaryDisplay": "",
    "binaryURL": "",
    "display": "Ubuntu \u003c18.04\u003e \u0026 co",
    "distribution": "",
    "release": "",
    "sysReqs": false,
    "binaries": true,
    "hidden": false,
    "official_kelvo": false
  },
  {
    "name": "windows",
    "os": "windows",
    "binaryDisplay": "",
    "binaryURL": "",
    "display": "",
    "distribution": "",
    "release": "",
    "sysReqs": false,
    "binaries": true,
    "hidden": false,
    "official_kelvo": false
  }
]
)J");
}

// Completion is exercised in a real bash: the script is sourced and the completion function called.
TEST_F(FoundationTest, BashCompletion) {
  auto script = Run({"completion", "bash"});
  ASSERT_EQ(script.status, 0);
  std::string path = WriteFile("completion.bash", script.out);
  // Sets the variables bash would provide and prints the candidates one per line. As read drops a
  // trailing space, an empty word is added for it: "kelvo list " gives the words kelvo, list and
  // '', with COMP_CWORD 2. The line sits inside single quotes, so it must not contain one.
  auto complete = [&](const std::string& line) {
    std::string prog =
        "source " + path + "\nCOMP_LINE='" + line +
        "'\nread -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
        "[[ \"$COMP_LINE\" == *' ' ]] && COMP_WORDS+=('')\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "__kelvo_complete\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return RunProcess("/bin/bash", {"--norc", "-c", prog}, {}).out;
  };
  EXPECT_EQ(complete("kelvo li"), "list\n");
  EXPECT_NE(complete("kelvo list ").find("distributions\n"), std::string::npos);
  EXPECT_EQ(complete("kelvo list di"), "distributions\n");
  // The flag and its value come before the command, so the script has to step over both "-o" and
  // "json" to see that "list" is the group being completed.
  EXPECT_EQ(complete("kelvo -o json list d"), "distributions\n");
  EXPECT_EQ(complete("kelvo completion "), "bash\n");
  std::string flags = complete("kelvo list distributions --o");
  EXPECT_EQ(flags, "--output-format\n");
}

}  // namespace
}  // namespace kelvo::testing

// The remote uploads of the Windows build, run under Wine: through the real command tree in process and
// through kelvo.exe, against the Linux build's test server (TLS on 127.0.0.1; its address, certificate and
// recorded requests are files in KELVO_TEST_SERVER_DIR) and, for what that server cannot do mid-body, a bare
// server on a Winsock socket in this process.
// Winsock's headers before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/app.h"
#include "cli/context.h"
#include "commands/package_files.h"
#include "commands/windows_text.h"
#include "log/logger.h"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

std::wstring Wide(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

fs::path U8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

std::string Utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// A Linux path as Wine shows it (drive Z: is the root).
std::string WinePath(std::string p) {
  if (p.starts_with("/")) p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FromBase64(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

struct Recorded {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (_stricmp(k.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (_stricmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

// The test server started by the CTest fixture.
class SharedServer {
 public:
  static fs::path Dir() {
    const char* d = std::getenv("KELVO_TEST_SERVER_DIR");
    return U8(WinePath(d ? d : ""));
  }
  static std::string Address() { return ReadAll(Dir() / "address"); }
  static std::vector<Recorded> Requests() {
    std::vector<Recorded> out;
    std::istringstream lines(ReadAll(Dir() / "requests.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
      auto j = nlohmann::json::parse(line);
      Recorded r{j["method"], j["path"], FromBase64(j["body_base64"]), {}};
      for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
      out.push_back(std::move(r));
    }
    return out;
  }
};

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string FilePart(const std::string& boundary, int index, const std::string& name,
                     const std::string& bytes) {
  return (index == 0 ? "" : "\r\n") + ("--" + boundary) + "\r\nContent-Disposition: form-data; name=\"file" +
         std::to_string(index) + "\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
}
std::string Closing(const std::string& boundary) {
  return "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"overwrite\"\r\n\r\nfalse\r\n--" +
         boundary + "--\r\n";
}
// A name as the part header carries it.
std::string Quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

const std::string kSources =
    R"({"Sources":[{"id":3,"name":"local","created":"2021-01-01T00:00:00Z","last_sync":null,"type":0,)"
    R"("version":"","tran_create":null,"replaced_by":null,"order":null}]})";

// A bare HTTP server on 127.0.0.1: answers the source list, then hands the upload's connection to `on_upload`
// with what was read after the request head.
class RawServer {
 public:
  using OnUpload = std::function<void(SOCKET s, std::string rest)>;
  explicit RawServer(OnUpload on_upload) : on_upload_(std::move(on_upload)) {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawServer() {
    ::closesocket(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Loop() {
    while (true) {
      SOCKET c = ::accept(fd_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      std::string in;
      char buf[65536];
      bool done = false;
      while (!done) {
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
          int n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) {
            done = true;
            break;
          }
          in.append(buf, static_cast<size_t>(n));
        }
        if (done) break;
        std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        if (head.starts_with("GET")) {
          std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kSources.size()) + "\r\n\r\n" + kSources;
          ::send(c, answer.data(), static_cast<int>(answer.size()), 0);
          continue;
        }
        on_upload_(c, in);
        done = true;
      }
      ::closesocket(c);
    }
  }
  OnUpload on_upload_;
  SOCKET fd_ = INVALID_SOCKET;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
};

class WindowsUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool ready = [] {
      log::RegisterDefaultLoggerFactory(log::ToolLoggerFactory());
      return true;
    }();
    (void)ready;
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("kelvo-") + info->name());
    std::error_code ec;  // what a failed run left too deep for std::filesystem stays; names do not clash
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A package at `name` (UTF-8) in the test's directory; its bytes.
  std::string Pkg(const std::string& name, const std::string& content = "Package: a\n") {
    std::string bytes = MakePackage(Utf8(dir_ / "staging.tar.gz"), Pack::kTarGz, content);
    fs::rename(dir_ / "staging.tar.gz", dir_ / U8(name));
    return bytes;
  }
  std::string Path(const std::string& name) const { return Utf8(dir_ / U8(name)); }

  // `kelvo <args>` through the command tree in this process; nothing is a terminal.
  RunResult Run(const std::vector<std::string>& args, const Env& env) {
    std::ostringstream out, err;
    std::istringstream in;
    RunResult r;
    {
      cli::Context ctx(out, err, in, -1, cli::Terminal{}, cli::Environment(env));
      r.status = cli::Run(ctx, args);
    }
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // kelvo.exe with `args`, its standard output and error on pipes, this environment without the tool's
  // variables plus `env`.
  RunResult RunExe(const std::vector<std::string>& args, const Env& env) {
    std::wstring cmd = L"\"" + Wide(WinePath(KELVO_BIN)) + L"\"";
    for (const auto& a : args) cmd += L" \"" + Wide(a) + L"\"";
    std::wstring block;
    wchar_t* vars = ::GetEnvironmentStringsW();
    for (const wchar_t* v = vars; *v; v += wcslen(v) + 1) {
      std::wstring var(v);
      if (var.starts_with(L"VORLAN") || var.find(L"_proxy=") != std::wstring::npos) continue;
      block += var + L'\0';
    }
    ::FreeEnvironmentStringsW(vars);
    for (const auto& [k, v] : env) block += Wide(k + "=" + v) + L'\0';
    block += L'\0';

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_r, out_w, err_r, err_w;
    ::CreatePipe(&out_r, &out_w, &sa, 0);
    ::CreatePipe(&err_r, &err_w, &sa, 0);
    ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out_w;
    si.hStdError = err_w;
    PROCESS_INFORMATION pi{};
    RunResult r;
    BOOL started = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                    block.data(), nullptr, &si, &pi);
    ::CloseHandle(out_w);
    ::CloseHandle(err_w);
    auto drain = [](HANDLE h, std::string* to) {
      char buf[4096];
      DWORD n;
      while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) to->append(buf, n);
    };
    std::thread t([&] { drain(err_r, &r.err); });
    drain(out_r, &r.out);
    t.join();
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    // The C runtime writes text-mode line ends on pipes; what a line holds is compared.
    for (std::string* s : {&r.out, &r.err})
      for (size_t at; (at = s->find("\r\n")) != std::string::npos;) s->erase(at, 1);
    if (!started) {
      ADD_FAILURE() << "cannot start kelvo.exe: error " << ::GetLastError();
      return r;
    }
    if (::WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
      ::TerminateProcess(pi.hProcess, 255);
      ADD_FAILURE() << "kelvo.exe did not finish";
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    r.status = static_cast<int>(code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return r;
  }

  // The requests the shared server received since the last call.
  std::vector<Recorded> NewRequests() {
    auto all = SharedServer::Requests();
    std::vector<Recorded> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return out;
  }

  fs::path dir_;
  size_t seen_ = SharedServer::Requests().size();
};

::testing::AssertionResult Printed(const RunResult& r, const std::string& out) {
  if (r.status == 0 && r.out == out && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status 0 and output " << ::testing::PrintToString(out) << "; got status " << r.status
         << ", output " << ::testing::PrintToString(r.out) << ", standard error "
         << ::testing::PrintToString(r.err);
}

::testing::AssertionResult Failed(const RunResult& r, const std::string& message) {
  if (r.status == 1 && r.err == "Error: " + message + "\n") return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status 1 and " << ::testing::PrintToString(message) << "; got status " << r.status
         << ", output " << ::testing::PrintToString(r.out) << ", standard error "
         << ::testing::PrintToString(r.err);
}

// The upload among the requests; checks what every upload carries on Windows: the body's length announced,
// no chunked coding.
Recorded Upload(const std::vector<Recorded>& reqs) {
  for (const auto& q : reqs) {
    if (q.method != "POST") continue;
    std::string boundary = q.Header("Boundary");
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(q.Header("Content-Type"), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(q.Header("Content-Length"), std::to_string(q.body.size()));
    EXPECT_FALSE(q.HasHeader("Transfer-Encoding"));
    return q;
  }
  ADD_FAILURE() << "no upload among " << reqs.size() << " requests";
  return {};
}

TEST_F(WindowsUploadTest, TlsTokenAndTheLinuxBuildsMultipartBytes) {
  std::string a = Pkg("a.tar.gz"), b = Pkg("b.zip.tar.gz", "Package: b\n");
  Env env{{"VORLANPM_ADDRESS", SharedServer::Address()}, {"VORLANPM_TOKEN", "tok-1"}};
  std::vector<std::string> add{"add", "--source", "local", "--path",
                               Path("a.tar.gz") + "," + Path("b.zip.tar.gz")};

  // The test server's certificate is self-signed: refused before any request. In a process of its own: Wine
  // resumes a TLS session that an earlier request of the process accepted without checks.
  auto refused = RunExe(add, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: Get \"" + SharedServer::Address() + "/__api__/sources\": "))
      << refused.err;
  EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
  EXPECT_TRUE(NewRequests().empty());

  add.push_back("--insecure-ssl-skip-verify");
  auto r = Run(add, env);
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  auto reqs = NewRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/__api__/sources");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_EQ(reqs[0].Header("X-Min-Compat-Version"), KELVO_VERSION_STRING);
  auto up = Upload(reqs);
  EXPECT_EQ(up.path, "/__api__/sources/3/packages");
  EXPECT_EQ(up.Header("Authorization"), "Bearer tok-1");
  std::string bd = up.Header("Boundary");
  // Byte for byte what the Linux build sends for the same files (there with chunked coding).
  EXPECT_EQ(up.body, FilePart(bd, 0, Quoted(Path("a.tar.gz")), a) +
                         FilePart(bd, 1, Quoted(Path("b.zip.tar.gz")), b) + Closing(bd));
}

// An address may carry a proxy's Basic credentials: sent as libcurl sends them, never shown.
TEST_F(WindowsUploadTest, UserInformationInTheAddress) {
  Pkg("a.tar.gz");
  std::string address = SharedServer::Address();
  std::string with_user = address;
  with_user.insert(with_user.find("://") + 3, "admin:PW@");
  std::vector<std::string> add{"add", "-a", with_user, "--source", "local", "--path", Path("a.tar.gz")};

  auto refused = RunExe(add, {{"VORLANPM_TOKEN", "tok-1"}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: Get \"" + address + "/__api__/sources\": ")) << refused.err;
  EXPECT_EQ((refused.out + refused.err).find("PW"), std::string::npos) << refused.err;
  EXPECT_EQ((refused.out + refused.err).find("admin"), std::string::npos) << refused.err;
  EXPECT_TRUE(NewRequests().empty());

  add.push_back("--insecure-ssl-skip-verify");
  EXPECT_TRUE(
      Printed(Run(add, {{"VORLANPM_TOKEN", "tok-1"}}), "Added package '" + Path("a.tar.gz") + "'.\n"));
  auto reqs = NewRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWRtaW46UFc=");  // admin:PW
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-1");        // the token wins over the address's
}

TEST_F(WindowsUploadTest, ServerRefusals) {
  Pkg("a.tar.gz");
  Env env{{"VORLANPM_ADDRESS", SharedServer::Address()}, {"VORLANPM_TOKEN", "tok-1"}};
  auto r =
      Run({"add", "--source", "refusing", "--path", Path("a.tar.gz"), "--insecure-ssl-skip-verify"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: The target object does not match the provided version.\n");

  // Refused at once, while most of a large body is still to come: the answer is read and reported.
  std::string big = Path("big.tar.gz");
  Pkg("big.tar.gz");
  std::ofstream(U8(big), std::ios::app | std::ios::binary) << std::string(24 << 20, 'z');
  RawServer s([](SOCKET fd, std::string) {
    std::string body =
        R"({"code":11,"error":"You don't have permission to perform this operation.","payload":null})";
    std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, answer.data(), static_cast<int>(answer.size()), 0);
    ::shutdown(fd, SD_SEND);
  });
  ASSERT_TRUE(s.ok());
  auto started = std::chrono::steady_clock::now();
  r = Run({"add", "-a", s.Url(), "--source", "local", "--path", big}, {{"VORLANPM_TOKEN", "tok-1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: You don't have permission to perform this operation.\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Reads the upload's body to its end (or the connection's).
bool TakeUpload(SOCKET fd, std::string rest) {
  char buf[65536];
  std::string tail = rest;
  while (!tail.ends_with("--\r\n")) {
    int n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.size() > 16) tail.erase(0, tail.size() - 16);
  }
  return true;
}

// The answer to an upload is kept whole, with the limit the Linux build has: one that never ends stops at the
// limit, and one that announces more is refused before any of it is read (here the server sends nothing after
// the head but holds the connection open, so reading would wait for the request's time limit).
TEST_F(WindowsUploadTest, AnswersKeptWholeHaveALimit) {
  Pkg("a.tar.gz");
  std::vector<std::string> add{"add", "--source", "local", "--path", Path("a.tar.gz")};
  auto too_large = [](const std::string& url) {
    return "Post \"" + url +
           "/__api__/sources/3/packages\": the server's answer is larger than 256 MiB, the most this request "
           "accepts";
  };
  {
    RawServer s([](SOCKET fd, std::string rest) {
      if (!TakeUpload(fd, rest)) return;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
      ::send(fd, head.data(), static_cast<int>(head.size()), 0);
      std::string spaces(1 << 20, ' ');
      while (::send(fd, spaces.data(), static_cast<int>(spaces.size()), 0) > 0) {
      }
    });
    ASSERT_TRUE(s.ok());
    add.insert(add.end(), {"-a", s.Url()});
    EXPECT_TRUE(Failed(Run(add, {{"VORLANPM_TOKEN", "t"}}), too_large(s.Url())));
    add.resize(add.size() - 2);
  }
  {
    std::atomic<bool> done{false};
    RawServer s([&](SOCKET fd, std::string rest) {
      if (!TakeUpload(fd, rest)) return;
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 300000000\r\n\r\n[";
      ::send(fd, head.data(), static_cast<int>(head.size()), 0);
      for (int i = 0; i < 300 && !done; ++i) ::Sleep(100);
    });
    ASSERT_TRUE(s.ok());
    add.insert(add.end(), {"-a", s.Url()});
    auto began = std::chrono::steady_clock::now();
    auto r = Run(add, {{"VORLANPM_TOKEN", "t"}});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    done = true;
    EXPECT_TRUE(Failed(r, too_large(s.Url())));
  }
}

// A file whose size differs from the one the announced length counted stops the upload before the body ends.
TEST_F(WindowsUploadTest, FileChangedDuringTheUpload) {
  std::string big = Path("big.tar.gz"), late = Path("late.tar.gz");
  Pkg("big.tar.gz");
  std::ofstream(U8(big), std::ios::app | std::ios::binary) << std::string(8 << 20, 'z');
  Pkg("late.tar.gz");
  // Whether the server saw the whole body, once it has read to the end.
  std::optional<bool> complete;
  {
    RawServer s([&](SOCKET fd, std::string rest) {
      std::string tail = rest;
      char buf[65536];
      int n;
      size_t got = rest.size();
      bool grown = false;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        got += static_cast<size_t>(n);
        tail.append(buf, static_cast<size_t>(n));
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        // Once the first file is being sent, the second (not opened yet) grows.
        if (!grown && got > (1 << 20)) {
          std::ofstream(U8(late), std::ios::app | std::ios::binary) << "grown";
          grown = true;
        }
      }
      complete = tail.ends_with("--\r\n");
    });
    ASSERT_TRUE(s.ok());
    auto r = Run({"add", "-a", s.Url(), "--source", "local", "--path", big + "," + late},
                 {{"VORLANPM_TOKEN", "t"}});
    EXPECT_TRUE(Failed(r, "'" + late + "' changed while it was being uploaded"));
  }
  ASSERT_TRUE(complete.has_value());
  EXPECT_FALSE(*complete);
}

// kelvo.exe itself: arguments, file names and the list file as a Windows user writes them, standard output
// and error on pipes (so no progress line).
TEST_F(WindowsUploadTest, TheBinaryWithWindowsPathsAndNames) {
  std::string bytes = Pkg("päket_1.0.tar.gz", "Package: päket\n");
  Pkg("b.tar.gz");
  std::string backslashed = WinePath(Path("päket_1.0.tar.gz"));
  std::string slashed = Path("b.tar.gz");
  for (char& c : slashed)
    if (c == '\\') c = '/';
  Env env{{"VORLANPM_ADDRESS", SharedServer::Address()}, {"VORLANPM_TOKEN", "tok-1"}};

  auto r = RunExe({"add", "--source", "local", "--path", backslashed, "--insecure-ssl-skip-verify"}, env);
  EXPECT_TRUE(Printed(r, "Added package '" + backslashed + "'.\n"));
  auto up = Upload(NewRequests());
  std::string bd = up.Header("Boundary");
  EXPECT_EQ(up.body, FilePart(bd, 0, Quoted(backslashed), bytes) + Closing(bd));

  // A list written on Windows: CRLF line ends.
  std::ofstream(dir_ / "list.csv", std::ios::binary) << backslashed << "\r\n" << slashed << "\r\n";
  r = RunExe({"add", "--source", "local", "--file-in", Utf8(dir_ / "list.csv"), "--insecure-ssl-skip-verify"},
             env);
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  up = Upload(NewRequests());
  EXPECT_NE(up.body.find("filename=\"" + Quoted(backslashed) + "\""), std::string::npos);
  EXPECT_NE(up.body.find("filename=\"" + Quoted(slashed) + "\""), std::string::npos);

  // As Windows PowerShell 5.1's `>` writes it: UTF-16 LE with a byte-order mark.
  std::ofstream(dir_ / "ps.csv", std::ios::binary) << Utf16(backslashed + "\r\n" + slashed + "\r\n");
  r = RunExe({"add", "--source", "local", "--file-in", Utf8(dir_ / "ps.csv"), "--insecure-ssl-skip-verify"},
             env);
  EXPECT_TRUE(Printed(r, "Added 2 packages.\n"));
  up = Upload(NewRequests());
  EXPECT_NE(up.body.find("filename=\"" + Quoted(backslashed) + "\""), std::string::npos);

  // Saved in the ANSI code page, "ä" is one byte that is not UTF-8 and names no file here: refused by line.
  std::string ansi = backslashed;
  ansi.replace(ansi.find("\xc3\xa4"), 2, "\xe4");
  std::ofstream(dir_ / "ansi.csv", std::ios::binary) << slashed << "\r\n" << ansi << "\r\n";
  r = RunExe({"add", "--source", "local", "--file-in", Utf8(dir_ / "ansi.csv"), "--insecure-ssl-skip-verify"},
             env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: record on line 2: the name is not valid UTF-8, so it cannot name a file "
                        "on Windows: save the list as UTF-8\n"))
      << r.err;
  for (const auto& q : NewRequests()) EXPECT_NE(q.method, "POST");
}

// Without an address, `add` fails on the local socket as on a Linux machine without the server, and says on
// standard error how kelvo on Windows reaches a server.
TEST_F(WindowsUploadTest, AddWithoutAnAddress) {
  Pkg("a.tar.gz");
  auto r = RunExe({"add", "--source", "local", "--path", Path("a.tar.gz")}, {{"VORLANPM_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      "Error: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm service running? Are "
      "you using the correct configuration?\n");
  EXPECT_EQ(r.err,
            "kelvo on Windows reaches the server only at a remote address: give it with --address or "
            "VORLANPM_ADDRESS.\n");
}

// A run's body past 4 GiB (here two sparse packages of 2.5 GiB) is refused before any of it is sent, with the
// total and what to do.
TEST_F(WindowsUploadTest, BodiesPastFourGiBAreRefused) {
  Pkg("a.tar.gz");
  Pkg("b.tar.gz", "Package: b\n");
  const uint64_t size = uint64_t{5} << 29;
  fs::resize_file(dir_ / "a.tar.gz", size);
  fs::resize_file(dir_ / "b.tar.gz", size);
  std::atomic<bool> posted{false};
  RawServer s([&](SOCKET, std::string) { posted = true; });
  ASSERT_TRUE(s.ok());
  auto r =
      Run({"add", "-a", s.Url(), "--source", "local", "--path", Path("a.tar.gz") + "," + Path("b.tar.gz")},
          {{"VORLANPM_TOKEN", "t"}});
  EXPECT_EQ(r.status, 1);
  const std::string want =
      "Error: Post \"" + s.Url() + "/__api__/sources/3/packages\": the body is larger than 4 GiB (";
  EXPECT_TRUE(r.err.starts_with(want)) << r.err;
  EXPECT_TRUE(
      r.err.ends_with(" bytes with all files of this run), kelvo's limit on Windows: split the list over "
                      "several runs\n"))
      << r.err;
  EXPECT_FALSE(posted);
}

// A package more than 260 characters deep, named with "..", forward slashes and relative to the working
// directory: opened through its \\?\ form, named in the part exactly as listed. (Wine does not hold paths
// to the 260-character limit as Windows without the long-path policy does, so this shows that the converted
// form names the same file, not that the limit is lifted.)
TEST_F(WindowsUploadTest, LongPathsAreOpenedAndNamedAsListed) {
  std::wstring deep = L"\\\\?\\" + Wide(WinePath(Utf8(dir_)));
  std::string listed = Utf8(dir_);
  std::vector<std::wstring> made;
  // Removed here: std::filesystem (in TearDown) cannot reach that deep.
  struct Cleanup {
    std::vector<std::wstring>& dirs;
    std::wstring file;
    ~Cleanup() {
      ::DeleteFileW(file.c_str());
      for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) ::RemoveDirectoryW(d->c_str());
    }
  } cleanup{made, {}};
  for (int i = 0; i < 5; ++i) {
    std::string name = std::string(60, static_cast<char>('a' + i));
    deep += L"\\" + Wide(name);
    ::CreateDirectoryW(deep.c_str(), nullptr);
    made.push_back(deep);
    listed += "/" + name;
  }
  cleanup.file = deep + L"\\p.tar.gz";
  std::string bytes = Pkg("p.tar.gz");
  ASSERT_TRUE(::MoveFileExW((L"\\\\?\\" + Wide(WinePath(Path("p.tar.gz")))).c_str(), cleanup.file.c_str(),
                            MOVEFILE_REPLACE_EXISTING))
      << ::GetLastError();
  listed += "/x/../p.tar.gz";
  ASSERT_GT(listed.size(), 300u);
  // Relative to a working directory inside the tree.
  std::wstring old_cwd(MAX_PATH, L'\0');
  old_cwd.resize(::GetCurrentDirectoryW(MAX_PATH, old_cwd.data()));
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide(WinePath(Utf8(dir_))).c_str()));
  std::string relative = listed.substr(Utf8(dir_).size() + 1);
  Env env{{"VORLANPM_ADDRESS", SharedServer::Address()}, {"VORLANPM_TOKEN", "tok-1"}};
  for (const std::string& path : {listed, relative}) {
    auto r = Run({"add", "--source", "local", "--path", path, "--insecure-ssl-skip-verify"}, env);
    EXPECT_TRUE(Printed(r, "Added package '" + path + "'.\n"));
    auto up = Upload(NewRequests());
    std::string bd = up.Header("Boundary");
    EXPECT_EQ(up.body, FilePart(bd, 0, Quoted(path), bytes) + Closing(bd));
  }
  ::SetCurrentDirectoryW(old_cwd.c_str());
}

// kelvo.exe carries its application manifest: long paths, the UTF-8 code page, Windows 10 and later.
TEST_F(WindowsUploadTest, TheExecutableCarriesItsManifest) {
  HMODULE exe = ::LoadLibraryExW(Wide(WinePath(KELVO_BIN)).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr) << ::GetLastError();
  HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  std::string text;
  if (found)
    text.assign(static_cast<const char*>(::LockResource(::LoadResource(exe, found))),
                ::SizeofResource(exe, found));
  ::FreeLibrary(exe);
  ASSERT_NE(found, nullptr);
  for (
      const char* part :
      {R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
       R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
       R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
       R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

// Without the server's host, the local connection fails as on a Linux machine without the server.
TEST_F(WindowsUploadTest, VersionWithoutTheLocalServer) {
  auto r = RunExe({"--version"}, {});
  EXPECT_EQ(r.status, 1);
  const std::string client = "Vorlan Vozezez Uzeduzo Client Version: " KELVO_VERSION_STRING "; Built on ";
  EXPECT_TRUE(r.out.starts_with(client)) << r.out;
  EXPECT_TRUE(
      r.out.ends_with("\nError: Could not contact the Vorlan Vozezez Uzeduzo server. Is the vorlan-pm "
                      "service running? Are you using the correct configuration?\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kelvo::testing

// kelvo-trial-server: a stand-in for the package-repository server, to try every kelvo command without one.
//
//   kelvo-trial-server --dir DIR [--https PORT] [--state FILE.json] [--sync-seconds N] [--record FILE.jsonl]
//                      [--max-body BYTES]
//
// Serves on DIR/vorlan-pm.sock and writes DIR/vorlan-pm.gcfg for kelvo (VORLAN_PM_CONFIG). With --https, also
// serves the remote uploads on https://127.0.0.1:PORT (0 picks a free port), written to DIR/https-address
// with the certificate in DIR/https-cert.pem. Prints "ready" once listening; runs until SIGINT or SIGTERM.
// Everything it makes is private to the user who runs it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "server_main.h"
#include "test_server.h"
#include "trial_files.h"
#include "trial_model.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvo-trial-server --dir DIR [--https PORT] [--state FILE.json] [--sync-seconds N] "
    "[--record FILE.jsonl] [--max-body BYTES]\n";

// Uploads are read as they arrive, so a large limit costs no memory.
constexpr uint64_t kDefaultMaxBody = uint64_t{4} << 30;

int Usage(const std::string& why) {
  std::cerr << "kelvo-trial-server: " << why << "\n" << kUsage;
  return 2;
}

int Fail(const std::string& why) {
  std::cerr << "kelvo-trial-server: " << why << "\n";
  return 1;
}

// Whether a server answers on the socket: a stale file is no reason to refuse the directory.
bool SocketAnswers(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return live;
}

// A byte count, with an optional K, M or G (binary multiples).
bool ParseBytes(const std::string& s, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])) || errno) return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k')
    shift = 10, ++end;
  else if (*end == 'M' || *end == 'm')
    shift = 20, ++end;
  else if (*end == 'G' || *end == 'g')
    shift = 30, ++end;
  if (*end || v == 0 || v > (~0ull >> shift)) return false;
  out = static_cast<uint64_t>(v) << shift;
  return true;
}

struct Options {
  std::string dir, https, state_file, record_file;
  double sync_seconds = 4;
  uint64_t max_body = kDefaultMaxBody;
};

// 0 when the arguments are good, else the exit status (-1: --help, exit 0).
int ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return -1;
    }
    if (i + 1 >= argc) return Usage(a.starts_with("--") ? a + " needs a value" : "unknown argument " + a);
    std::string v = argv[++i];
    if (a == "--dir") {
      o.dir = v;
    } else if (a == "--https") {
      o.https = v;
    } else if (a == "--state") {
      o.state_file = v;
    } else if (a == "--record") {
      o.record_file = v;
    } else if (a == "--max-body") {
      if (!ParseBytes(v, o.max_body)) return Usage("bad --max-body " + v);
    } else if (a == "--sync-seconds") {
      char* end = nullptr;
      o.sync_seconds = std::strtod(v.c_str(), &end);
      if (*end || o.sync_seconds < 0 || o.sync_seconds > 3600) return Usage("bad --sync-seconds " + v);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (o.dir.empty()) return Usage("--dir is required");
  return 0;
}

kelvo::testing::Reply TooLarge(uint64_t limit) {
  auto reply = kelvo::trial::Error(14, "The request body is larger than this server accepts (" +
                                           std::to_string(limit) + " bytes; see --max-body).");
  reply.status = 413;
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int rc = ParseArgs(argc, argv, o)) return rc < 0 ? 0 : rc;
  // The socket, the configuration, the state and the record (with its Authorization headers) are this
  // user's alone, whatever umask the server was started with.
  ::umask(077);
  std::string why;
  if (!kelvo::trial::PreparePrivateDir(o.dir, &why)) return Fail(why);
  std::error_code ec;
  std::string dir = std::filesystem::absolute(o.dir, ec).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string sock = dir + "/vorlan-pm.sock";
  if (SocketAnswers(sock)) return Fail("a server already answers on " + sock);
  uint16_t port = 0;
  if (!o.https.empty()) {
    char* end = nullptr;
    long p = std::strtol(o.https.c_str(), &end, 10);
    if (o.https.empty() || *end || p < 0 || p > 65535) return Usage("bad --https port " + o.https);
    port = static_cast<uint16_t>(p);
  }

  kelvo::trial::TrialModel model;
  model.SetSyncSeconds(o.sync_seconds);
  if (!o.state_file.empty() && !kelvo::trial::OpenStateFile(o.state_file, model, &why)) return Fail(why);

  std::filesystem::create_directories(dir + "/data", ec);
  std::string config = "; Written by kelvo-trial-server for kelvo: VORLAN_PM_CONFIG=" + dir +
                       "/vorlan-pm.gcfg\n" + "[Server]\nSockFileDir = " + dir + "\nDataDir = " + dir +
                       "/data\n\n" + "[Database]\nProvider = postgres\n";
  if (!kelvo::trial::WritePrivateFile(dir + "/vorlan-pm.gcfg", config, &why)) return Fail(why);

  kelvo::testing::StopSignals stop;  // before any thread starts

  kelvo::testing::RecordFile record;
  if (!o.record_file.empty() && !record.Open(o.record_file)) return Fail("cannot write " + o.record_file);
  auto setup = [&](kelvo::testing::TestServer& server, bool remote) {
    server.KeepRequests(false);
    server.SetBodyStreamer(kelvo::trial::TrialModel::StreamBody);
    server.SetBodyLimit(o.max_body, TooLarge);
    server.SetFallback(
        [&model, remote](const kelvo::testing::RecordedRequest& r) { return model.Handle(r, remote); });
    if (record.IsOpen()) record.Attach(server);
  };

  kelvo::testing::TestServer local, remote;
  setup(local, false);
  if (!local.StartUnix(sock)) return Fail(local.error());
  std::string address_file = dir + "/https-address", cert_file = dir + "/https-cert.pem";
  if (!o.https.empty()) {
    setup(remote, true);
    std::filesystem::remove(cert_file, ec);  // written afresh, owner-only
    if (!remote.StartTls(port, cert_file)) return Fail(remote.error());
    if (!kelvo::trial::WritePrivateFile(address_file, remote.BaseUrl() + "\n", &why)) return Fail(why);
    std::cerr << "kelvo-trial-server: remote uploads on " << remote.BaseUrl() << " (certificate " << cert_file
              << ")\n";
  }
  std::cerr << "kelvo-trial-server: serving on " << sock << "; export VORLAN_PM_CONFIG=" << dir
            << "/vorlan-pm.gcfg\n";
  std::cout << "ready" << std::endl;

  stop.Wait();
  local.Stop();
  remote.Stop();
  std::filesystem::remove(sock, ec);
  if (!o.https.empty()) {
    std::filesystem::remove(address_file, ec);
    std::filesystem::remove(cert_file, ec);
  }
  if (!o.state_file.empty() &&
      !kelvo::trial::WritePrivateFile(o.state_file, model.Save().dump(1) + "\n", &why))
    return Fail(why);
  return 0;
}

// kelvo-trial-server: a stand-in for the package-repository server, to try every kelvo command without one.
//
//   kelvo-trial-server --dir DIR [--https PORT] [--state FILE.json] [--sync-seconds N] [--record FILE.jsonl]
//
// Serves on DIR/vorlan-pm.sock and writes DIR/vorlan-pm.gcfg for kelvo (VORLAN_PM_CONFIG). With --https, also
// serves the remote uploads on https://127.0.0.1:PORT (0 picks a free port), written to DIR/https-address
// with the certificate in DIR/https-cert.pem. Prints "ready" once listening; runs until SIGINT or SIGTERM.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "server_main.h"
#include "test_server.h"
#include "trial_model.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << "kelvo-trial-server: " << why << "\n"
            << "usage: kelvo-trial-server --dir DIR [--https PORT] [--state FILE.json] [--sync-seconds N] "
               "[--record FILE.jsonl]\n";
  return 2;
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

// Written beside and renamed over, so a reader never sees half a file.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, https, state_file, record_file;
  double sync_seconds = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage(a == "--help" ? "help" : a + " needs a value");
    std::string v = argv[++i];
    if (a == "--dir") {
      dir = v;
    } else if (a == "--https") {
      https = v;
    } else if (a == "--state") {
      state_file = v;
    } else if (a == "--record") {
      record_file = v;
    } else if (a == "--sync-seconds") {
      char* end = nullptr;
      sync_seconds = std::strtod(v.c_str(), &end);
      if (*end || sync_seconds < 0 || sync_seconds > 3600) return Usage("bad --sync-seconds " + v);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (dir.empty()) return Usage("--dir is required");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string sock = dir + "/vorlan-pm.sock";
  if (SocketAnswers(sock)) {
    std::cerr << "kelvo-trial-server: a server already answers on " << sock << "\n";
    return 1;
  }
  uint16_t port = 0;
  if (!https.empty()) {
    char* end = nullptr;
    long p = std::strtol(https.c_str(), &end, 10);
    if (*end || p < 0 || p > 65535) return Usage("bad --https port " + https);
    port = static_cast<uint16_t>(p);
  }

  kelvo::trial::TrialModel model;
  model.SetSyncSeconds(sync_seconds);
  if (!state_file.empty() && std::filesystem::exists(state_file)) {
    std::string why;
    try {
      std::ifstream in(state_file);
      if (!model.Load(nlohmann::json::parse(in), &why)) throw std::runtime_error(why);
    } catch (const std::exception& e) {
      std::cerr << "kelvo-trial-server: " << state_file << ": " << e.what() << "\n";
      return 1;
    }
  }

  std::filesystem::create_directories(dir + "/data", ec);
  std::string config = "; Written by kelvo-trial-server for kelvo: VORLAN_PM_CONFIG=" + dir +
                       "/vorlan-pm.gcfg\n" + "[Server]\nSockFileDir = " + dir + "\nDataDir = " + dir +
                       "/data\n\n" + "[Database]\nProvider = postgres\n";
  if (!WriteFile(dir + "/vorlan-pm.gcfg", config)) {
    std::cerr << "kelvo-trial-server: cannot write " << dir << "/vorlan-pm.gcfg\n";
    return 1;
  }

  kelvo::testing::StopSignals stop;  // before any thread starts

  kelvo::testing::RecordFile record;
  if (!record_file.empty() && !record.Open(record_file)) {
    std::cerr << "kelvo-trial-server: cannot write " << record_file << "\n";
    return 1;
  }
  auto setup = [&](kelvo::testing::TestServer& server, bool remote) {
    server.KeepRequests(false);
    server.SetFallback(
        [&model, remote](const kelvo::testing::RecordedRequest& r) { return model.Handle(r, remote); });
    if (record.IsOpen()) record.Attach(server);
  };

  kelvo::testing::TestServer local, remote;
  setup(local, false);
  if (!local.StartUnix(sock)) {
    std::cerr << "kelvo-trial-server: " << local.error() << "\n";
    return 1;
  }
  if (!https.empty()) {
    setup(remote, true);
    if (!remote.StartTls(port, dir + "/https-cert.pem")) {
      std::cerr << "kelvo-trial-server: " << remote.error() << "\n";
      return 1;
    }
    WriteFile(dir + "/https-address", remote.BaseUrl() + "\n");
    std::cerr << "kelvo-trial-server: remote uploads on " << remote.BaseUrl() << " (certificate " << dir
              << "/https-cert.pem)\n";
  }
  std::cerr << "kelvo-trial-server: serving on " << sock << "; export VORLAN_PM_CONFIG=" << dir
            << "/vorlan-pm.gcfg\n";
  std::cout << "ready" << std::endl;

  stop.Wait();
  local.Stop();
  remote.Stop();
  std::filesystem::remove(sock, ec);
  if (!state_file.empty() && !WriteFile(state_file, model.Save().dump(1) + "\n")) {
    std::cerr << "kelvo-trial-server: cannot write " << state_file << "\n";
    return 1;
  }
  return 0;
}

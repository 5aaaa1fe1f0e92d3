// kelvo-test-server: serves canned answers from a routes file and optionally records every request.
//
//   kelvo-test-server (--unix PATH | --tcp PORT | --tls PORT [--cert-out FILE]) --routes FILE.json
//                     [--record FILE.jsonl]
//
// Prints "ready" on standard output once listening; exits on SIGTERM or SIGINT.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "server_main.h"
#include "test_server.h"

namespace {

// Returns the exit status for a wrong command line, 2, for main to pass on; failures while reading
// files or starting the server exit with 1.
int Usage(const std::string& why) {
  std::cerr << "kelvo-test-server: " << why << "\n"
            << "usage: kelvo-test-server (--unix PATH | --tcp PORT | --tls PORT [--cert-out FILE]) "
               "--routes FILE.json [--record FILE.jsonl]\n";
  return 2;
}

// The whole text must be a number in 0..65535. strtol stops at the first character it can't use,
// so *end must be the final NUL; the empty string would pass that test and is refused separately.
// Port 0 is allowed and lets the system choose.
bool ParsePort(const std::string& s, uint16_t& port) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || v < 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, where, cert_out, routes_file, record_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value by moving the loop's own i past it; false when
    // the option came last.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--unix" || a == "--tcp" || a == "--tls") {
      if (!mode.empty()) return Usage("give only one of --unix, --tcp and --tls");
      mode = a;
      ok = value(where);
    } else if (a == "--cert-out") {
      ok = value(cert_out);
    } else if (a == "--routes") {
      ok = value(routes_file);
    } else if (a == "--record") {
      ok = value(record_file);
    } else {
      return Usage("unknown argument " + a);
    }
    if (!ok) return Usage(a + " needs a value");
  }
  if (mode.empty()) return Usage("give one of --unix, --tcp and --tls");
  if (routes_file.empty()) return Usage("--routes is required");
  if (!cert_out.empty() && mode != "--tls") return Usage("--cert-out needs --tls");

  std::vector<kelvo::testing::Route> routes;
  try {
    std::ifstream in(routes_file);
    if (!in) {
      std::cerr << "kelvo-test-server: cannot read " << routes_file << "\n";
      return 1;
    }
    // The ordered type keeps object members as written, so headers given as an object go out in
    // the order of the file.
    auto j = nlohmann::ordered_json::parse(in);
    if (!j.is_array()) throw std::runtime_error("the routes file must hold a JSON array");
    for (const auto& r : j) routes.push_back(kelvo::testing::RouteFromJson(r));
  } catch (const std::exception& e) {
    std::cerr << "kelvo-test-server: " << routes_file << ": " << e.what() << "\n";
    return 1;
  }

  kelvo::testing::StopSignals stop;  // before any thread starts

  // Declared before the server so that it is destroyed after it: the hook that Attach installs
  // points to this object and runs on the server's threads.
  kelvo::testing::RecordFile record;
  if (!record_file.empty() && !record.Open(record_file)) {
    std::cerr << "kelvo-test-server: cannot write " << record_file << "\n";
    return 1;
  }
  kelvo::testing::TestServer server;
  server.SetRoutes(std::move(routes));
  // Attached before the server starts, so that the first request is recorded too.
  if (record.IsOpen()) record.Attach(server);

  bool started = false;
  uint16_t port = 0;
  if (mode == "--unix") {
    started = server.StartUnix(where);
  } else if (!ParsePort(where, port)) {
    return Usage("bad port " + where);
  } else if (mode == "--tcp") {
    started = server.StartTcp(port);
  } else {
    started = server.StartTls(port, cert_out);
  }
  if (!started) {
    std::cerr << "kelvo-test-server: " << server.error() << "\n";
    return 1;
  }
  if (mode != "--unix") std::cerr << "kelvo-test-server: listening on " << server.BaseUrl() << "\n";
  if (mode == "--tls") std::cerr << "kelvo-test-server: certificate in " << server.cert_path() << "\n";
  // Printed after the socket is listening, so whoever waits for this line can connect at once;
  // endl flushes it through a pipe. The other messages go to standard error and leave this line
  // alone on standard output.
  std::cout << "ready" << std::endl;

  stop.Wait();
  server.Stop();
  return 0;
}

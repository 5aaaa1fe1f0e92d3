#pragma once
// What the two server programs do alike around their servers: stop on a signal, record requests to a file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>

#include "test_server.h"

namespace kelvo::testing {

// SIGTERM and SIGINT blocked from construction, which must come before any thread starts, so that only Wait
// sees them; SIGPIPE ignored, so a client that goes away does not end the server.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }
  void Wait() {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
};

// Every request the attached servers record, appended to one file as a JSON line each, flushed at once so
// that a reader of the file sees a request as soon as it is answered.
class RecordFile {
 public:
  // A new file is owner-only: it holds the requests' Authorization headers.
  bool Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    out_.open(path, std::ios::app);
    return static_cast<bool>(out_);
  }
  bool IsOpen() const { return out_.is_open(); }
  void Attach(TestServer& server) {
    server.SetRecordHook([this](const RecordedRequest& r) {
      std::lock_guard lock(mu_);
      out_ << RecordToJsonLine(r) << "\n";
      out_.flush();
    });
  }

 private:
  std::ofstream out_;
  std::mutex mu_;
};

}  // namespace kelvo::testing

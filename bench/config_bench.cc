// Configuration reading speed: a generated 10,000-line file with environment overrides, and the usual small
// file as the tool loads it at start-up. Run: build/config_bench [realistic.gcfg]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "config/configuration.h"
#include "config/load.h"
#include "config/model.h"
#include "config/reader.h"
#include "log/logger.h"

using namespace kelvo::config;
using Clock = std::chrono::steady_clock;

namespace {

// About 10,000 lines over most sections: keyed members, lists, durations, sizes, quoting, comments.
std::string GenerateLargeFile() {
  // These four lines are what the counter below starts from. The [Server] header written here
  // returns in every round of the loop, as does [Debug], so the reader also meets sections that it
  // has seen before.
  std::string s = "; generated\n[Server]\nDataDir = /srv/pm\nSockFileDir = /run/pm\n";
  int lines = 4;
  for (int i = 0; lines < 10000; ++i) {
    s += "[S3Storage \"member" + std::to_string(i) + "\"]\n";
    s += "Bucket = \"bucket-" + std::to_string(i) + "\" ; comment\n";
    s += "Region = eu-west-1\nSkipValidation\n";
    s += "[Server]\nRVersion = /opt/R/4." + std::to_string(i % 10) + "\n";
    s += "ReadTimeout = 1h30m\nChunkSize = 2MB\n";
    s += "[EvictionPolicy \"class" + std::to_string(i) + "\"]\nMaxAge = 30d\nExceptions = a\n";
    s += "# a comment line\n[Debug]\nLog = sync cache\n";
    // One round writes 14 line ends, so 714 rounds take the count from 4 to exactly 10,000. A line
    // added to or dropped from the round needs the same change here, or the file misses its
    // intended length.
    lines += 14;
  }
  return s;
}

// Gives the mean wall time over n calls on a steady clock, the first call included, with no
// warm-up. n must be positive because it is the divisor, and what f returns is ignored.
template <class F>
double MicrosPerCall(int n, F&& f) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::log::RegisterDefaultLoggerFactory(
      kelvo::log::ToolLoggerFactory());  // as the tool does: warnings only
  std::string large = GenerateLargeFile();
  // The names start with the prefix given to the read below. member7 is a section that the
  // generated file has (they run from member0 to member713), while extra is one that it lacks, so
  // the overrides cover both cases.
  EnvMap env = {{"VORLANPM_SERVER_SOCKFILEDIR", "/run/override"},
                {"VORLANPM_S3STORAGE_member7_BUCKET", "over"},
                {"VORLANPM_S3STORAGE_extra_REGION", "us-east-2"},
                {"VORLANPM_DEBUG_LOG", "git"},
                {"VORLANPM_SERVER_RVERSIONS", "/opt/R/a,/opt/R/b"}};
  int lines = 0;
  for (char c : large) lines += c == '\n';
  bool ok = true;
  // Each call starts from a new Configuration, so nothing read earlier carries over, and the
  // defaults go in before the file and the overrides. After one failure the short circuit skips
  // the remaining reads, which makes the time meaningless; the printed line then says so.
  double large_us = MicrosPerCall(20, [&] {
    Configuration cfg;
    ApplyDefaults(cfg, {});
    ok = ok && readWithMapInto(large, env, "VORLANPM", Bind(ConfigurationModel(), cfg)).has_value();
  });
  std::printf("large file: %d lines, %zu bytes: %.2f ms per read with overrides%s\n", lines, large.size(),
              large_us / 1000, ok ? "" : " (READ FAILED)");

  double defaults_us = MicrosPerCall(200, [] { NewDefaultConfiguration({}); });
  std::printf("defaults only: %.1f us per configuration\n", defaults_us);

  if (argc > 1) {
    std::ifstream in(argv[1]);
    std::string small((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // mkstemp writes the chosen name over the six X characters, so this has to be a writable
    // array. Afterwards it is the path that the timed loads open.
    char tmpl[] = "/tmp/kelvo-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, small.data(), small.size()) != static_cast<ssize_t>(small.size())) return 1;
    close(fd);
    // What start-up does: the file read once, the plain pre-check, then the full load with defaults and
    // overrides, installed in a holder.
    bool small_ok = true;
    // Declared outside the lambda, so all 200 rounds install into the same holder.
    Holder holder;
    double small_us = MicrosPerCall(200, [&] {
      auto text = ReadConfigFile(tmpl);
      if (!text) {
        small_ok = false;
        return;
      }
      // The pre-check fills a throwaway object without defaults or overrides. It shares the text
      // with the full load, so a round reads the file only once.
      Configuration plain;
      small_ok = small_ok && ReadTextInto(*text, Bind(ConfigurationModel(), plain), tmpl).has_value();
      small_ok = small_ok && InitConfigCLIFromText(holder, tmpl, *text, env, nullptr).has_value();
    });
    double plain_us = MicrosPerCall(200, [&] {
      Configuration plain;
      (void)ReadFilePlainInto(Bind(ConfigurationModel(), plain), tmpl);
    });
    // This parses the copy already in memory, while the loop before it opens the file in each
    // call; the gap between the two times is roughly the cost of reading the file.
    double parse_us = MicrosPerCall(200, [&] {
      Configuration plain;
      (void)ReadTextInto(small, Bind(ConfigurationModel(), plain));
    });
    // The file can go only now, since the first two loops open it by name in each round.
    unlink(tmpl);
    std::printf(
        "usual file (%zu bytes), pre-check + full load: %.1f us%s (pre-check alone %.1f us, "
        "in-memory parse %.1f us)\n",
        small.size(), small_us, small_ok ? "" : " (LOAD FAILED)", plain_us, parse_us);
  }
  return ok ? 0 : 1;
}

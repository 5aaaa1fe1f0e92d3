// The configuration reader over arbitrary bytes. Input: the file text, optionally followed by two NUL bytes
// and environment entries ("NAME=value" lines) for the override pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config/model.h"
#include "config/reader.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::config;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view text = in, env_text;
  if (size_t sep = in.find(std::string_view("\0\0", 2)); sep != std::string_view::npos) {
    text = in.substr(0, sep);
    env_text = in.substr(sep + 2);
  }
  EnvMap env = mapFromEnviron(kelvo::Split(env_text, '\n'));
  Configuration cfg;
  ApplyDefaults(cfg, {});
  (void)readWithMapInto(text, env, "VORLANPM", Bind(ConfigurationModel(), cfg), "fuzz.gcfg");
  Configuration plain;
  (void)ReadTextInto(text, Bind(ConfigurationModel(), plain));
  return 0;
}

// Every typed-value parser over arbitrary text; the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/convert.h"
#include "config/values.h"
#include "util/strings.h"

// Feeds arbitrary text to one typed-value parser per input, chosen by the first byte. Durations
// and sizes that parse must also survive formatting and a second parse, or the run traps. The
// other cases discard their results and look only for crashes and for errors that a sanitizer
// reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvo::config;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder spreads all byte values over the cases: 14 picks case 2, and 11 or 23 reaches
  // the default.
  switch (data[0] % 12) {
    case 0: {
      auto d = ParseDuration(text);
      // A parsed standard duration prints in a form that parses back to the same value.
      if (d && !text.ends_with("d")) {
        auto again = ParseDuration(FormatDuration(*d));
        if (!again || *again != *d) __builtin_trap();
      }
      break;
    }
    case 1: {
      auto n = ParseSize(text);
      if (n) {
        // A formatted size that no longer parses traps just like one that gives another number;
        // the test for a result comes first, so an empty one is not dereferenced.
        auto again = ParseSize(FormatSize(*n));
        if (!again || *again != *n) __builtin_trap();
      }
      break;
    }
    case 2: {
      // The accessors run even when the text was refused, so they must cope with whatever a failed
      // parse leaves behind.
      MemoryCacheSizeSetting m;
      (void)m.UnmarshalText(text);
      (void)m.Counters();
      (void)m.MarshalText();
      break;
    }
    case 3: {
      TLSVersion t;
      (void)t.UnmarshalText(text);
      (void)t.Version();
      break;
    }
    case 4: {
      // The same text is parsed twice into one object, so the second call meets the state left by
      // the first.
      DebugLogType d;
      (void)d.UnmarshalText(text);
      (void)d.UnmarshalText(text);
      (void)d.DebugRegions();
      (void)d.String();
      break;
    }
    case 5:
      (void)ValidateAccessLogFormat(text);
      break;
    case 6: {
      VersionText v;
      (void)v.UnmarshalText(text);
      break;
    }
    case 7: {
      LogLevel l;
      LogFormat f;
      (void)l.UnmarshalText(text);
      (void)f.UnmarshalText(text);
      break;
    }
    case 8:
      (void)convert::BoolFromFile(text);
      (void)convert::BoolFromEnv(text);
      break;
    case 9:
      for (int bits : {8, 16, 32, 64}) {
        (void)convert::Int(text, bits, "int");
        (void)convert::Uint(text, bits, "uint");
      }
      break;
    case 10:
      (void)convert::Float(text, 32, "float32");
      (void)convert::Float(text, 64, "float64");
      break;
    default:
      (void)kelvo::Quote(text);
      (void)QuoteBack(text);
      (void)CaseInsensitiveValueInEnum(
          text, EnumInfo{"SomeType", std::nullopt, std::vector<std::string>{"a", "B"}});
      break;
  }
  return 0;
}

// The JSON text read in pieces (records/json_stream.h) against the same text read whole: the same handler
// calls and the same error, wherever the pieces are cut. And values passed over unheard are checked as
// strictly as values that are read: the same error with and without passing over. The first two bytes pick
// the piece sizes; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records/json_stream.h"

namespace {

struct Log {
  std::string events;
  bool skip_some = false;
  bool skip_next = false;
  void Null() { events += "n "; }
  void Bool(bool b) { events += b ? "t " : "f "; }
  void Number(const nlohmann::json& v) { events += "#" + v.dump() + " "; }
  void String(std::string_view s) { events += "s:" + std::string(s) + " "; }
  void Key(std::string_view k) {
    events += "k:" + std::string(k) + " ";
    skip_next = skip_some && k.size() % 2 == 1;
  }
  void StartObject() { events += "{ "; }
  void EndObject() { events += "} "; }
  void StartArray() { events += "[ "; }
  void EndArray() { events += "] "; }
  bool SkipValue() const { return skip_next; }
  size_t Mark() const { return events.size(); }
  void Rollback(size_t mark) { events.resize(mark); }
};

std::string Error(const kelvo::Result<void>& r) {
  return r ? "" : r.error().message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t first = 1 + data[0] % 64, step = 1 + data[1];
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  Log whole;
  std::string want = Error(kelvo::records::scan::Read(text, whole));

  Log pieces;
  kelvo::records::scan::Stream<Log> stream(pieces);
  size_t at = 0;
  for (size_t n = first; at < text.size(); at += n, n = step) stream.Feed(text.substr(at, n));
  if (Error(stream.Finish()) != want || pieces.events != whole.events) __builtin_trap();

  Log skipping;
  skipping.skip_some = true;
  if (Error(kelvo::records::scan::Read(text, skipping)) != want) __builtin_trap();
  return 0;
}

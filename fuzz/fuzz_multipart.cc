// The trial server's multipart reader over the bytes an upload sends: the body read whole and read in pieces
// (the first byte picks their size) must give the same parts, or both be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/trial_model.h"

namespace {

using kelvo::trial::MultipartReader;

bool Read(const std::string& body, size_t piece, std::vector<MultipartReader::Part>& parts) {
  MultipartReader r("multipart/form-data; boundary=b0undary");
  for (size_t at = 0; at < body.size(); at += piece)
    r.Write(body.data() + at, std::min(piece, body.size() - at));
  return r.Finish(parts);
}

bool Same(const MultipartReader::Part& a, const MultipartReader::Part& b) {
  return a.name == b.name && a.filename == b.filename && a.value == b.value && a.size == b.size &&
         a.checksum == b.checksum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<MultipartReader::Part> whole, pieces;
  bool a = Read(body, body.size() + 1, whole), b = Read(body, piece, pieces);
  if (a != b || whole.size() != pieces.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i)
    if (!Same(whole[i], pieces[i])) std::abort();
  return 0;
}

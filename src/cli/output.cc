/*
 * Carries stream output through a C stream and remembers the errno of the first failure. Each
 * write or flush clears errno first, so Note() cannot record a stale cause.
 */
#include "cli/output.h"

#include <cerrno>

namespace kelvo::cli {

void StdioBuf::Note() {
  if (failure_ == 0) failure_ = errno != 0 ? errno : EIO;
}

int StdioBuf::Failure() const {
  if (failure_ != 0) return failure_;
  return std::ferror(f_) ? EIO : 0;
}

StdioBuf::int_type StdioBuf::overflow(int_type c) {
  // An eof argument carries no character, so this only flushes; not_eof makes success differ from
  // eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  errno = 0;
  if (std::fputc(traits_type::to_char_type(c), f_) != EOF) return c;
  Note();
  return traits_type::eof();
}

std::streamsize StdioBuf::xsputn(const char* s, std::streamsize n) {
  errno = 0;
  size_t done = std::fwrite(s, 1, static_cast<size_t>(n), f_);
  if (done < static_cast<size_t>(n)) Note();
  return static_cast<std::streamsize>(done);
}

int StdioBuf::sync() {
  errno = 0;
  if (std::fflush(f_) == 0) return 0;
  Note();
  return -1;
}

void PrintJson(std::ostream& out, const json::Value& v) {
  out << json::Encode(v) << "\n";
}

}  // namespace kelvo::cli

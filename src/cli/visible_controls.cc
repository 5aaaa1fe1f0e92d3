/*
 * Turns control characters in output into visible escapes, for a whole text through ShowControls
 * or as a stream buffer in front of dest_. A C1 control takes two bytes in UTF-8 and a write may
 * end between them, so the buffer holds a trailing 0xC2 in pending_lead_ until the next write or
 * flush settles it.
 */
#include "cli/visible_controls.h"

#include <cstdio>

namespace kelvo::cli {
namespace {

bool IsC0(unsigned char c) {
  // Tab and newline pass as layout, but a carriage return is escaped. 0x7F is named apart because
  // it lies outside the low range.
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

void AppendC0(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

void AppendC1(std::string& out, unsigned char second) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", second);  // U+0080..U+009F is 0xC2 followed by 0x80..0x9F
  out += buf;
}

bool IsC1Follower(unsigned char c) {
  return c >= 0x80 && c <= 0x9F;
}

}  // namespace

std::string ShowControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (IsC0(c)) {
      AppendC0(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && IsC1Follower(static_cast<unsigned char>(text[i + 1]))) {
      AppendC1(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool VisibleControlsBuf::WritePending() {
  if (!pending_lead_) return true;
  pending_lead_ = false;
  return dest_->sputc(static_cast<char>(0xC2)) != traits_type::eof();
}

std::streamsize VisibleControlsBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  // With the filter off, a byte held from an earlier write must still go out first to keep the
  // order.
  if (!active_()) {
    if (!WritePending()) return 0;
    return dest_->sputn(s, n);
  }
  std::string_view text(s, static_cast<size_t>(n));
  std::string shown;
  if (pending_lead_) {
    pending_lead_ = false;
    if (IsC1Follower(static_cast<unsigned char>(text[0]))) {
      AppendC1(shown, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    } else {
      shown += static_cast<char>(0xC2);
    }
  }
  if (!text.empty() && static_cast<unsigned char>(text.back()) == 0xC2) {
    pending_lead_ = true;
    text.remove_suffix(1);
  }
  shown += ShowControls(text);
  auto written = dest_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  // The count is of input bytes: one escape byte, 0x1B, puts four characters into dest_ but
  // reports 1.
  return written == static_cast<std::streamsize>(shown.size()) ? n : 0;
}

VisibleControlsBuf::int_type VisibleControlsBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

int VisibleControlsBuf::sync() {
  // A flush cannot wait for a second byte, so a held 0xC2 goes out unchanged.
  if (!WritePending()) return -1;
  return dest_->pubsync();
}

}  // namespace kelvo::cli

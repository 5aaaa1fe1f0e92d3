#pragma once
// JSON text that arrives in pieces, read with the events and errors scan::Reader gives over the whole text.
//
// The top value and the members or elements directly in it are followed here as the pieces come; every value
// below them, and every text or number, goes to scan::Reader. So a long list is decoded while it is being
// received and only the element in flight is kept, never the text before it.
//
// A value cut short by the end of what has arrived is read again once more has come, and the handler takes
// back what it had of it: besides Reader's calls it has `M Mark()` and `void Rollback(const M&)`.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_scan.h"
#include "util/error.h"

namespace kelvo::records::scan {

template <class H>
class Stream {
 public:
  explicit Stream(H& h) : h_(h) {}

  // The next piece of the text. After an error the rest is ignored.
  void Feed(std::string_view piece) {
    if (!error_.empty()) return;
    arrived_ += piece.size();
    if (pending_.empty()) {
      size_t used = Run(piece, offset_, false);
      offset_ += used;
      if (error_.empty()) pending_.assign(piece.substr(used));
      return;
    }
    // The value cut short is usually small: only enough of the piece to finish it joins it, and the rest is
    // read where it lies.
    size_t had = pending_.size();
    size_t join = arrived_ < retry_at_ ? piece.size() : std::min(piece.size(), std::max<size_t>(had, 4096));
    pending_.append(piece.substr(0, join));
    if (arrived_ < retry_at_) return;
    size_t used = Run(pending_, offset_, false);
    offset_ += used;
    if (!error_.empty()) return;
    if (used < had || join == piece.size()) {
      pending_.erase(0, used);
      if (join < piece.size()) {
        pending_.append(piece.substr(join));
      }
      return;
    }
    // The value that waited is read: go on in the piece itself.
    pending_.clear();
    piece.remove_prefix(used - had);
    size_t more = Run(piece, offset_, false);
    offset_ += more;
    if (error_.empty()) pending_.assign(piece.substr(more));
  }

  // The end of the text: the outcome of reading it whole.
  Result<void> Finish() {
    if (error_.empty()) offset_ += Run(pending_, offset_, true);
    pending_.clear();
    if (!error_.empty()) return Fail(error_);
    return {};
  }

 private:
  enum class Phase : uint8_t { kFirst, kKey, kColon, kValue, kNext };
  struct Frame {
    bool object;
    Phase phase;
  };

  // Reads as much of `t` as has arrived whole and returns its length; the rest starts a value still
  // arriving. `base`: the offset of t in the whole text; `eof`: nothing follows t.
  size_t Run(std::string_view t, size_t base, bool eof) {
    size_t i = 0;
    auto fail = [&](size_t at, const char* what) {
      error_ = ErrorAt(base + at, what);
      return at;
    };
    while (true) {
      while (i < t.size() && IsSpace(static_cast<unsigned char>(t[i]))) ++i;
      if (i == t.size()) {
        if (!eof || done_) return i;
        if (frames_.empty()) return fail(i, "unexpected end of text");
        switch (frames_.back().phase) {
          case Phase::kFirst:
            return fail(i, frames_.back().object ? "expected a member name" : "unexpected end of text");
          case Phase::kKey:
            return fail(i, "expected a member name");
          case Phase::kColon:
            return fail(i, "expected ':'");
          default:
            return fail(i, "unexpected end of text");
        }
      }
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (done_) return fail(i, "unexpected text after the JSON value");
      if (frames_.empty() || frames_.back().phase == Phase::kValue) {
        if (frames_.size() < 2 && (c == '{' || c == '[')) {
          if (!frames_.empty()) frames_.back().phase = Phase::kNext;
          frames_.push_back({c == '{', Phase::kFirst});
          c == '{' ? h_.StartObject() : h_.StartArray();
          ++i;
          continue;
        }
        auto used = Whole(t.substr(i), base + i, eof, false, static_cast<int>(frames_.size()));
        if (!used) return i;
        i += *used;
        if (frames_.empty())
          done_ = true;
        else
          frames_.back().phase = Phase::kNext;
        continue;
      }
      Frame& f = frames_.back();
      switch (f.phase) {
        case Phase::kFirst:
          if (c == (f.object ? '}' : ']')) {
            ++i;
            Close();
          } else {
            f.phase = f.object ? Phase::kKey : Phase::kValue;
          }
          continue;
        case Phase::kKey: {
          if (c != '"') return fail(i, "expected a member name");
          auto used = Whole(t.substr(i), base + i, eof, true, 0);
          if (!used) return i;
          i += *used;
          f.phase = Phase::kColon;
          continue;
        }
        case Phase::kColon:
          if (c != ':') return fail(i, "expected ':'");
          ++i;
          f.phase = Phase::kValue;
          continue;
        default:  // kNext
          if (c == ',') {
            ++i;
            f.phase = f.object ? Phase::kKey : Phase::kValue;
          } else if (c == (f.object ? '}' : ']')) {
            ++i;
            Close();
          } else {
            return fail(i, f.object ? "expected ',' or '}'" : "expected ',' or ']'");
          }
          continue;
      }
    }
  }

  // Reads the value (or member name) at the start of `t`: its length, or nothing when it is still arriving
  // (error_ empty) or is not JSON (error_ set).
  std::optional<size_t> Whole(std::string_view t, size_t base, bool eof, bool key, int depth) {
    const unsigned char first = static_cast<unsigned char>(t[0]);
    const bool word = first != '{' && first != '[' && first != '"';
    // A number or word is whole once a byte that cannot continue it has come.
    if (word && !eof) {
      size_t n = 1;
      while (n < t.size() && WordByte(static_cast<unsigned char>(t[n]))) ++n;
      if (n == t.size()) {
        retry_at_ = arrived_ + t.size();
        return std::nullopt;
      }
    }
    auto mark = h_.Mark();
    Reader<H> r(t, h_, base);
    if (key ? r.ReadKey() : r.ReadValue(depth)) return r.used();
    // The reader looks at most a few bytes ahead: a failure that close to the end of what has arrived may be
    // the cut, so that value is read again (the handler forgetting what it had of it) once the text has
    // doubled, which keeps a long value from being read over and over.
    if (!eof && r.used() + kLookAhead >= t.size()) {
      h_.Rollback(mark);
      retry_at_ = arrived_ + t.size();
      return std::nullopt;
    }
    error_ = r.error();
    return std::nullopt;
  }

  static bool WordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '+' || c == '-' ||
           c == '.';
  }

  void Close() {
    frames_.back().object ? h_.EndObject() : h_.EndArray();
    frames_.pop_back();
    if (frames_.empty()) done_ = true;
  }

  static constexpr size_t kLookAhead = 8;

  H& h_;
  std::vector<Frame> frames_;  // the top value and the container in it being read, at most
  bool done_ = false;          // the top value is complete
  std::string error_;
  size_t offset_ = 0;    // of the text not yet read (pending_) in the whole text
  size_t arrived_ = 0;   // bytes fed so far
  size_t retry_at_ = 0;  // a value cut short is read again once this much has arrived
  std::string pending_;  // the start of a value still arriving
};

}  // namespace kelvo::records::scan

#pragma once
// Text from the server written to a terminal must not drive it: control characters (C0 but tab and line
// feed, DEL, and the C1 controls U+0080 to U+009F) are shown as visible escapes, so a repository name cannot
// move the cursor, clear the screen or set the window title.
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace kelvo::cli {

// "\x1b" for C0 controls and DEL, "\u009b" for C1 controls; everything else unchanged.
std::string ShowControls(std::string_view text);

// A pass-through stream buffer over `dest` that applies ShowControls while `active()` says so. It keeps no
// buffer of its own (a C1 lead byte at the end of a write waits for the next byte), so writes through it and
// straight to `dest` stay in order.
class VisibleControlsBuf : public std::streambuf {
 public:
  VisibleControlsBuf(std::streambuf* dest, std::function<bool()> active)
      : dest_(dest), active_(std::move(active)) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool WritePending();
  std::streambuf* dest_;
  std::function<bool()> active_;
  bool pending_lead_ = false;  // a 0xC2 byte whose follower decides whether it starts a C1 control
};

}  // namespace kelvo::cli

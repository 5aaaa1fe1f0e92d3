#include "platform/terminal_events.h"

#include <atomic>

namespace kelvo::platform {

// A console has no suspend, and its size changes reach a program only as input events, which the drawing
// does not read: the width is taken once, when the display starts.
std::unique_ptr<TerminalWatch> WatchTerminal(TerminalHooks) {
  return nullptr;
}

bool WidthChanged() {
  static std::atomic<bool> first{true};
  return first.exchange(false);
}

}  // namespace kelvo::platform

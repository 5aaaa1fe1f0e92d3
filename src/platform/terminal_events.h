#pragma once
// What happens to the terminal on standard output while something is drawn on it in place: its window
// changes size (SIGWINCH), the user suspends the process (Ctrl-Z, SIGTSTP) and continues it (SIGCONT). The
// only place the drawing code meets the process's signals and the terminal's size.
#include <functional>
#include <memory>

namespace kelvo::platform {

struct TerminalHooks {
  // Before the process stops: give the terminal back as the shell expects it (show the cursor).
  std::function<void()> suspend;
  // After it goes on again, whether it was stopped or the stop was refused (an orphaned process group):
  // take the terminal again (hide the cursor, redraw).
  std::function<void()> resume;
};

// Handlers installed for as long as it lives; the previous ones come back when it goes. One at a time.
class TerminalWatch {
 public:
  virtual ~TerminalWatch() = default;
};

// Watches the terminal for one display. The hooks run on a thread of the watch, one at a time, never in a
// signal handler, so they may take locks and write. A SIGTSTP ignored by the caller stays ignored. Null when
// no pipe can be made for the signals: the display then simply does not follow the terminal.
std::unique_ptr<TerminalWatch> WatchTerminal(TerminalHooks hooks);

// True once after the window changed size while a watch is installed, and once after a watch starts and
// after the process continued (it is told of no change while it is stopped or not yet watching); reading it
// clears it.
bool WidthChanged();

}  // namespace kelvo::platform

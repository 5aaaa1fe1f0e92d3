#include "cli/visible_controls.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvo::cli {
namespace {

TEST(ShowControls, EscapesC0DelAndC1ButNotTabLineFeedOrText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},
      {"\xc2\xa0 nbsp and \xc3\xa4", "\xc2\xa0 nbsp and \xc3\xa4"},  // not controls
      {"lone \xc2", "lone \xc2"},
      {"bad \x9b byte", "bad \x9b byte"},  // not UTF-8: a UTF-8 terminal shows a replacement
  };
  for (const auto& c : cases) EXPECT_EQ(ShowControls(c.in), c.out) << c.in;
}

// A C1 control split across two writes is still caught; switching the filter off passes bytes unchanged.
TEST(VisibleControlsBuf, CatchesSplitSequencesAndPassesThroughWhenInactive) {
  std::ostringstream dest;
  bool active = true;
  VisibleControlsBuf buf(dest.rdbuf(), [&] { return active; });
  std::ostream out(&buf);
  out << "a\xc2";
  out << "\x9b"
         "b\xc2";
  out << "\xa0!\x1b";
  out.flush();
  EXPECT_EQ(dest.str(), "a\\u009bb\xc2\xa0!\\x1b");
  active = false;
  out << "\x1b\xc2\x9b" << std::flush;
  EXPECT_EQ(dest.str(), "a\\u009bb\xc2\xa0!\\x1b\x1b\xc2\x9b");
}

}  // namespace
}  // namespace kelvo::cli

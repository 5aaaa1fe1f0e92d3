/*
 * Supplies an entry point that ignores its arguments and returns 0.
 */
#include "cli/main_entry.h"

namespace kelvo::cli {
int Main(int, char**) { return 0; }
}  // namespace kelvo::cli

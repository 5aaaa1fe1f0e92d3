#pragma once
// The encrypt command's value handling, separate from the command so tests can drive it with streams.
#include <istream>
#include <ostream>

#include "crypto/key.h"
#include "util/error.h"

namespace kelvo::cli {

// Reads one value and writes its encrypted text and a line feed to `out`. With `terminal_fd` >= 0 the value
// is one line read from that terminal with echo off (after a prompt through the plain process logger);
// otherwise it is `in` up to the first line feed (which is dropped; a carriage return before it stays).
Result<void> EncryptValue(const crypto::Key& key, std::istream& in, int terminal_fd, std::ostream& out);

}  // namespace kelvo::cli

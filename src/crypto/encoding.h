#pragma once
// Hexadecimal and standard Base64 ("+", "/", "=" fill) codecs for key files and encrypted payloads.
#include <string>
#include <string_view>

#include "util/error.h"

namespace kelvo::crypto {

std::string HexEncode(std::string_view bytes);  // lower case
// Either letter case. Errors: "invalid byte at offset N", "odd length hex string".
Result<std::string> HexDecode(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Strict about fill characters; carriage returns and line feeds anywhere are skipped.
// Error: "illegal base64 data at input byte N" (N counts from 0 in the text as given).
Result<std::string> Base64Decode(std::string_view text);

// Overwrites the string's bytes with zeros, then empties it.
void Wipe(std::string& s);
// Overwrites `n` bytes with zeros in a way the compiler may not leave out.
void WipeBytes(void* p, size_t n);

}  // namespace kelvo::crypto

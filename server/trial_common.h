#pragma once
// What the trial model's areas share: times, paths and queries, ApiError answers, random identifiers.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_server.h"

namespace kelvo::trial {

using J = nlohmann::ordered_json;
using testing::RecordedRequest;
using testing::Reply;
using Query = std::multimap<std::string, std::string>;

int64_t Now();
std::string Rfc3339(int64_t t);
J TimeOrNull(int64_t t);                 // null for 0
int64_t ParseDay(const std::string& s);  // midnight UTC of "YYYY-MM-DD"; 0 when it is not one
std::string Day(int64_t t);              // "YYYY-MM-DD"
bool AllDigits(const std::string& s);
std::string Lower(std::string s);

// An ApiError answer with the catalogue's status and, without `message`, its default message.
Reply Error(int code, std::string message = "");
Reply Json(const J& j, int status = 200);
Reply NoContent();
Reply Unavailable();  // offline

std::vector<std::string> SplitPath(const std::string& path);
std::string Unescape(const std::string& s);
Query ParseQuery(const std::string& q);
std::string QueryValue(const Query& q, const std::string& key);
bool ParseId(const std::string& s, uint64_t& id);
// A string member of a JSON object ("" when absent or not a string), and a boolean one (false likewise).
std::string Str(const nlohmann::json& j, const char* key);
bool Flag(const nlohmann::json& j, const char* key);

// The [from, to) range of `size` items that "_limit" and "_page" select (all of them without a limit).
std::pair<size_t, size_t> PageRange(const Query& q, size_t size);

// A stand-in package checksum: stable across runs, so saved states keep comparing equal.
std::string HexDigest(const std::string& data);
// An incremental form of HexDigest, for bodies that arrive in pieces.
class Digest {
 public:
  void Add(const char* p, size_t n);
  std::string Hex() const;

 private:
  uint64_t h_ = 1469598103934665603ull;
};

// `bytes` bytes from the system's cryptographic random source (getrandom), as hexadecimal.
std::string RandomHex(size_t bytes);
using testing::Sha256Hex;

}  // namespace kelvo::trial

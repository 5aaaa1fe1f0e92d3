/*
 * Turns raw request text into checked values and builds the replies sent back. Paths and queries
 * are split and decoded first, then ids, page ranges and body members are read from the pieces.
 * Input of the wrong form mostly yields a neutral value (0, "", false) instead of an exception, so
 * callers must treat that value as "not given". Times are whole seconds since the Unix epoch, with
 * 0 standing for no time. The functions share no changing state; a Digest object carries its own.
 */
#include "trial_common.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace kelvo::trial {

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string Rfc3339(int64_t t) {
  std::tm tm{};
  time_t tt = static_cast<time_t>(t);
  // gmtime_r fills the caller's tm, where gmtime would share one buffer between connection
  // threads.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

J TimeOrNull(int64_t t) {
  return t ? J(Rfc3339(t)) : J(nullptr);
}

// Midnight UTC of a "YYYY-MM-DD" date; 0 when it is not one.
int64_t ParseDay(const std::string& s) {
  std::tm tm{};
  // Checked apart from sscanf, which would also take shorter forms such as "2026-1-2".
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) return 0;
  // struct tm counts years from 1900 and months from 0: "2026-12-08" becomes 126, 11 and 8. timegm
  // then reads it as UTC, where mktime would apply the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

std::string Day(int64_t t) {
  return Rfc3339(t).substr(0, 10);
}

bool AllDigits(const std::string& s) {
  // The empty string is refused. The unsigned char parameter matters because isdigit is undefined
  // for negative char values.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The catalogue's code and default message for each ApiError the model sends.
Reply Error(int code, std::string message) {
  static const std::map<int, std::pair<int, const char*>> kCatalogue = {
      {0, {500, "An internal failure occurred."}},
      {1, {404, "The requested endpoint or method is invalid."}},
      {3, {404, "The requested object ID is invalid."}},
      {4, {404, "The requested object does not exist."}},
      {7, {400, "A required parameter is missing."}},
      {9, {404, "The requested item could not be removed because it does not exist."}},
      {10, {404, "The requested item could not be changed because it does not exist."}},
      {11, {403, "You don't have permission to perform this operation."}},
      {13, {401, "The requested operation requires authentication."}},
      {14, {400, "The parameter is invalid."}},
      {15, {400, "Immutable field cannot be changed."}},
      {18, {400, "The request body cannot be parsed"}},
      {21, {422, "The specified entity already exists."}},
      {22, {400, "Source in use by at least one repo."}},
      {23, {400, "There are no sources subscribed to this repo."}},
      {30, {400, "Unknown distribution name."}},
      {36, {400, "Unknown package name."}},
      {38, {400, "Failed to load token."}},
      {39, {403, "Token is revoked."}},
  };
  auto it = kCatalogue.find(code);
  // A code outside the catalogue is sent with status 400 and the caller's message, even an empty
  // one.
  int status = it == kCatalogue.end() ? 400 : it->second.first;
  if (message.empty() && it != kCatalogue.end()) message = it->second.second;
  J body = {{"code", code}, {"error", message}, {"payload", nullptr}};
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

Reply Json(const J& j, int status) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = j.dump()};
}

Reply NoContent() {
  return Reply{.status = 204};
}

Reply Unavailable() {
  return Reply{.status = 503, .headers = {{"Content-Type", "text/plain"}}, .body = "offline\n"};
}

// Empty segments vanish, so "/a//b/" gives "a" and "b". Nothing is unescaped here: a "%2F" stays
// inside its segment.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// "a%2Fb+c" becomes "a/b c". A '%' without two hex digits after it is kept as it is, so "100%"
// comes back unchanged.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Query ParseQuery(const std::string& q) {
  std::multimap<std::string, std::string> out;
  std::stringstream ss(q);
  std::string pair;
  // Splitting comes before unescaping, so an escaped "%26" or "%3D" stays part of its key or
  // value. Only the first '=' separates; a key without one gets "".
  while (std::getline(ss, pair, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    try {
      out.emplace(Unescape(pair.substr(0, eq)), eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1)));
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::string QueryValue(const Query& q, const std::string& key) {
  auto it = q.find(key);
  return it == q.end() ? "" : it->second;
}

bool ParseId(const std::string& s, uint64_t& id) {
  // Nineteen digits at most fit in uint64_t, so stoull cannot overflow. On failure `id` is left
  // untouched.
  if (!AllDigits(s) || s.size() > 19) return false;
  id = std::stoull(s);
  return true;
}

std::string Str(const nlohmann::json& j, const char* key) {
  // find returns end() for JSON that is not an object, so such a body also reads as "".
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::pair<size_t, size_t> PageRange(const Query& q, size_t size) {
  int64_t limit = 0, page = 1;
  // Fewer than 10 digits each keeps (page - 1) * limit below 10^18, within int64_t. Other values
  // are ignored.
  if (auto l = QueryValue(q, "_limit"); AllDigits(l) && l.size() < 10) limit = std::stoll(l);
  if (auto p = QueryValue(q, "_page"); AllDigits(p) && p.size() < 10)
    page = std::max<int64_t>(1, std::stoll(p));
  if (!limit) return {0, size};
  // With 25 items and _limit=10, page 3 gives [20, 25) and page 4 the empty [25, 25).
  size_t from = std::min(size, static_cast<size_t>((page - 1) * limit));
  return {from, std::min(size, from + static_cast<size_t>(limit))};
}

std::string HexDigest(const std::string& data) {
  // Must equal the starting value of Digest::h_, or the two forms would disagree.
  uint64_t h = 1469598103934665603ull;  // FNV-1a: a stand-in checksum, stable across runs
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// The same step as in HexDigest, carried on between calls: adding "ab" and then "c" gives
// HexDigest("abc").
void Digest::Add(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h_ = (h_ ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
}

std::string Digest::Hex() const {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
  return buf;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `got`. Any other failure throws, never returning a partly filled identifier.
  for (size_t got = 0; got < raw.size();) {
    ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes from the system");
    got += static_cast<size_t>(n);
  }
  return testing::HexOf(raw.data(), raw.size());
}

}  // namespace kelvo::trial

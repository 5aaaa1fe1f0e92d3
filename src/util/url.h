#pragma once
// URL escaping: query values (form encoding, space as "+") and path segments, plus a query built from named
// values with the keys in ascending byte order; and the form of a URL that may be shown.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);  // one path segment: "/" is escaped too

// "a=1&b=x+y": pairs sorted by key (stable for repeated keys), keys and values query-escaped.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

// The URL without "user[:password]@" in its authority, for messages and logs: an address may carry a
// proxy's Basic credentials. Requests keep the URL as given.
std::string WithoutUserInfo(std::string_view url);

}  // namespace kelvo

#pragma once
// URL escaping: query values (form encoding, space as "+") and path segments, plus a query built from named
// values with the keys in ascending byte order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);  // one path segment: "/" is escaped too

// "a=1&b=x+y": pairs sorted by key (stable for repeated keys), keys and values query-escaped.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

}  // namespace kelvo

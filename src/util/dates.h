#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// An RFC 3339 timestamp as a long English date in the timestamp's own offset ("March 5, 2021"). Empty in,
// empty out; a text that does not read as RFC 3339 gives "January 1, 0001".
std::string formatDate(std::string_view in);

}  // namespace kelvo

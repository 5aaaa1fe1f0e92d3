#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#define KELVO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace kelvo {

std::string Sprintf(const char* fmt, ...) KELVO_PRINTF(1, 2);
std::string VSprintf(const char* fmt, va_list ap);

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> Split(std::string_view s, char sep);
std::string_view TrimSpace(std::string_view s);

}  // namespace kelvo

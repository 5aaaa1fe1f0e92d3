#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// The formats are checked as the C99 ones the code's vsnprintf takes (%zu, %lld), on Linux and MinGW alike:
// GCC's plain printf archetype means the Microsoft runtime's formats on MinGW. Clang knows only printf, which
// it reads as C99 everywhere.
#if defined(__clang__)
#define KELVO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define KELVO_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#endif

namespace kelvo {

std::string Sprintf(const char* fmt, ...) KELVO_PRINTF(1, 2);
std::string VSprintf(const char* fmt, va_list ap);

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
// A double-quoted, escaped form for messages: quotes, backslashes and the C escapes \a \b \f \n \r \t \v;
// other unprintable code points as \xHH (ASCII), \uHHHH or \UHHHHHHHH; bytes that are not UTF-8 as \xHH.
std::string Quote(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::vector<std::string> Split(std::string_view s, char sep);
std::string_view TrimSpace(std::string_view s);

}  // namespace kelvo

#pragma once
// Number/text conversions and small string helpers on 8-bit strings. Conversions
// never throw: they answer an empty string, 0 or 0.0 instead. Case conversion and
// trimming touch only ASCII.
#include <string>

namespace zk {

// A string of exactly `count` bytes (NUL bytes included); empty for count < 0.
std::string bytes_to_string(const char* bytes, int count);
std::string substring(const std::string& text, int offset, int count);
std::string string_from_range(const char* begin, const char* end);

std::string int_to_string(int n);
std::string double_to_string(double x);
std::string append_number(const std::string& text, int n);
// The text must be a decimal integer as a whole (no blanks, nothing after it) and in
// range; else 0.
int string_to_int(const std::string& text);
// The text must be a number as a whole; else 0.0.
double string_to_double(const std::string& text);

std::string to_upper(const std::string& text);
std::string to_lower(const std::string& text);
// Without leading and trailing blanks, tabs, CR and LF.
std::string trim(const std::string& text);
bool contains(const std::string& text, const std::string& part);
int debug_mark(const char* label);

} // namespace zk

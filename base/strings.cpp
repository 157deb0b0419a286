/*
 * Provides byte-string helpers that answer an empty string or zero instead of throwing; number
 * parsing and formatting go through Boost's try_lexical_convert, so a failed conversion and a real
 * 0 return the same value.
 */
#include "base/strings.h"

#include <boost/lexical_cast.hpp>

namespace zk {

std::string bytes_to_string(const char* bytes, int count)
{
    if (count <= 0 || !bytes)
        return std::string();
    return std::string(bytes, size_t(count));
}

std::string substring(const std::string& text, int offset, int count)
{
    if (offset < 0 || size_t(offset) > text.size() || count < 0)
        return std::string();
    // count is clamped to the bytes after offset, so "hello" with offset 3 and count 10 gives
    // "lo"; an offset equal to the length gives an empty string.
    size_t n = std::min(size_t(count), text.size() - size_t(offset));
    return bytes_to_string(text.data() + offset, int(n));
}

std::string string_from_range(const char* begin, const char* end)
{
    if (!begin || !end || end <= begin)
        return std::string();
    return std::string(begin, end);
}

std::string int_to_string(int n) { return std::to_string(n); }

std::string double_to_string(double x)
{
    std::string out;
    if (!boost::conversion::try_lexical_convert(x, out))
        return std::string();
    return out;
}

std::string append_number(const std::string& text, int n) { return text + int_to_string(n); }

int string_to_int(const std::string& text)
{
    int v = 0;
    // try_lexical_convert fails on surrounding blanks or trailing characters, so "12 " gives 0.
    if (!boost::conversion::try_lexical_convert(text, v))
        return 0;
    return v;
}

double string_to_double(const std::string& text)
{
    double v = 0.0;
    if (!boost::conversion::try_lexical_convert(text, v))
        return 0.0;
    return v;
}

std::string to_upper(const std::string& text)
{
    std::string out(text);
    // Only the bytes a to z change; every other byte, including those above 127, is copied as it
    // is.
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

std::string to_lower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    auto b = text.find_first_not_of(blanks);
    // An empty or all-blank text has no non-blank byte, so it yields an empty string.
    if (b == std::string::npos)
        return std::string();
    auto e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Ignores its label and always returns 0.
int debug_mark(const char*) { return 0; }

} // namespace zk

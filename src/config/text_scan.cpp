#include "config/text_scan.h"

#include <cstring>

namespace urnkeep {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_delimiter(char c) {
    return c == '\0' || std::strchr(" \n\t\r\x01", c) != nullptr;
}
char up(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char down(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool skip_blanks(const char*& p) {
    while (is_blank(*p)) ++p;
    return *p != '\n' && *p != '\0';
}

void skip_word(const char*& p) {
    while (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\0') ++p;
}

std::string copy_word(const char* p) {
    while (is_blank(*p)) ++p;
    const char* end = p;
    while (!is_delimiter(*end)) ++end;
    return std::string(p, end);
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = up(c);
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = down(c);
    return out;
}

}  // namespace urnkeep

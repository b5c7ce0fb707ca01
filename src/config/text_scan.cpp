/*
 * Plain loops over single characters that move or copy from a cursor; the closing NUL is their
 * only bound.
 */
#include "config/text_scan.h"

#include <cstring>

namespace urnkeep {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_delimiter(char c) {
    // CR and 0x01 end a word here, though skip_word runs over both.
    return c == '\0' || std::strchr(" \n\t\r\x01", c) != nullptr;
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

}  // namespace urnkeep

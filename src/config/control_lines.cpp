/*
 * Turns the raw control file into lines and picks words out of one line. LineSource filters the
 * text once; line() then draws on piece() and passes over comment pieces, while `pos`, `line_no`
 * and `last` keep the place between calls. The word methods of KeywordLine scan from `keyword`
 * afresh at each call, so their order does not matter.
 */
#include "config/control_lines.h"

#include "config/control_values.h"
#include "config/text_scan.h"
#include "platform/host_path.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool is_comment_start(char c) {
    return c == ';' || c == ':' || c == '%' || c == ',' || c == '\0';
}

LineSource::LineSource(std::string_view raw) {
    text.reserve(raw.size());
    for (char c : raw) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
}

std::string LineSource::piece() {
    size_t n = 0;
    while (pos + n < text.size() && n < CONTROL_LINE_MAX) {
        if (text[pos + n++] == '\n') break;
    }
    std::string out = text.substr(pos, n);
    pos += n;
    last = line_no;
    if (!out.empty() && out.back() == '\n') {
        ++line_no;
    } else if (pos < text.size() && (cut.empty() || cut.back() != line_no)) {
        // A line in three pieces is recorded once: line numbers only grow, so comparing with the
        // last entry is enough.
        cut.push_back(line_no);
    }
    return out;
}

std::string LineSource::line() {
    for (;;) {
        std::string p = piece();
        if (p.empty() || !is_comment_start(p[0])) return p;
    }
}

// `keyword` points into the buffer of `line`, so that string must outlive this object unchanged.
KeywordLine::KeywordLine(const std::string& line) : keyword(line.c_str()) {
    while (is_blank(*keyword)) ++keyword;
}

char KeywordLine::at(size_t n) const {
    // Stops at the terminator, so that at(4) on "END" gives NUL and nothing beyond the string is
    // read.
    for (size_t i = 0; i < n; ++i) {
        if (keyword[i] == '\0') return '\0';
    }
    return upper_letter(keyword[n]);
}

std::string KeywordLine::own_word() const {
    const char* p = keyword;
    skip_word(p);
    return std::string(keyword, static_cast<size_t>(p - keyword));
}

std::string KeywordLine::word() const {
    const char* p = keyword;
    skip_word(p);
    return copy_word(p);
}

std::string KeywordLine::after_word() const {
    const char* p = keyword;
    skip_word(p);
    skip_blanks(p);
    skip_word(p);
    return trimmed(p);
}

std::string KeywordLine::rest() const {
    const char* p = keyword;
    skip_word(p);
    return trimmed(p);
}

std::string KeywordLine::directory() const {
    return directory_text(word());
}

std::string KeywordLine::file() const {
    return platform::slash_path(word());
}

std::string KeywordLine::trimmed(const char* p) {
    while (is_blank(*p)) ++p;
    std::string s(p);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace urnkeep

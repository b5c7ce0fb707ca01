#include "ballot/message_text.h"

#include <cstring>

#include "config/address.h"
#include "config/text_scan.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

constexpr const char* MISSING_PASSWORD = "[missing_password]";

}  // namespace

std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n) {
    const size_t len = pattern.size();
    if (len > text.size()) return std::nullopt;
    const size_t last = std::min(n, text.size() - len);
    // A pattern that begins with a byte that has no case (a kludge's 0x01, "%") is looked for
    // from one occurrence of that byte to the next.
    const char first = pattern.empty() ? 'a' : pattern[0];
    const bool caseless = !is_letter(first);
    for (size_t pos = 0; pos <= last; ++pos) {
        if (caseless) {
            const void* hit = std::memchr(text.data() + pos, first, last - pos + 1);
            if (!hit) return std::nullopt;
            pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        }
        size_t i = 0;
        while (i < len && upper_letter(text[pos + i]) == upper_letter(pattern[i])) ++i;
        if (i == len) return pos + len;
    }
    return std::nullopt;
}

void skip_line(const std::string& body, size_t& pos) {
    const size_t end = body.size();
    while (pos < end && body[pos] != '\r' && body[pos] != '\n') ++pos;
    if (pos < end) ++pos;
    if (pos < end && body[pos] == '\n') ++pos;
}

void replace_char(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
}

int16_t kludge_point(const std::string& body, const char* kludge) {
    std::optional<size_t> at = find_text(body, kludge, body.size());
    if (!at) return 0;
    // Digits are read whole and wrap as a 16-bit value, as in address texts.
    uint16_t v = 0;
    for (size_t i = *at; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(body[i] - '0'));
    }
    return static_cast<int16_t>(v);
}

void derive_addresses(const MsgHeader& h, const std::string& body, int16_t my_zone,
                      NodeAddress& sender, NodeAddress& dest) {
    if (std::optional<size_t> intl = find_text(body, "\x01INTL", body.size())) {
        // "INTL <destination> <origin>"; the text ends with a NUL (c_str) wherever it stops.
        const char* p = body.c_str() + *intl;
        dest = parse_address(p, my_zone);
        skip_blanks(p);
        skip_word(p);
        sender = parse_address(p, my_zone);
    } else {
        sender = NodeAddress{my_zone, h.origNet, h.origNode, 0};
        dest = NodeAddress{my_zone, h.destNet, h.destNode, 0};
    }
    dest.point = kludge_point(body, "\x01TOPT ");
    sender.point = kludge_point(body,
                                "\x01"
                                "FMPT ");
}

Ballot parse_ballot(const std::string& body) {
    const char* text = body.c_str();
    size_t pos = 0;
    while (pos < body.size() && body[pos] == '\x01') skip_line(body, pos);
    std::string word = copy_word(text + pos);
    while (word.empty() && pos < body.size()) {
        skip_line(body, pos);
        word = copy_word(text + pos);
    }
    Ballot b;
    b.choice = word;
    // The password follows the first "!" of the ballot line or of a line after it.
    const char* bang = std::strchr(text + pos, '!');
    b.password = bang ? copy_word(bang + 1) : MISSING_PASSWORD;
    return b;
}

}  // namespace urnkeep

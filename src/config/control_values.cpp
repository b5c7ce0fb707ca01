/*
 * Turns the text of a control line into attribute bits, a date, addresses or a directory. The line
 * readers take the whole line and step over the keyword's own word themselves, so callers pass it
 * from its start. Malformed input raises no error here: unknown letters are ignored and missing
 * date parts become 0. is_calendar_date is a separate check to run on what read_date stored.
 */
#include "config/control_values.h"

#include <cstring>

#include "config/address.h"
#include "config/text_scan.h"
#include "platform/host_path.h"
#include "platform/letter_case.h"

namespace urnkeep {

void read_attribute_letters(const char* line, uint16_t& word, uint16_t& flags) {
    const char* p = line;
    skip_word(p);
    skip_blanks(p);
    // Blanks and commas fall through to the default case, so "P K" and "p,k" set the same bits as
    // "PK". Bits are only added; those the caller had set stay.
    for (; *p != '\0' && *p != '\n'; ++p) {
        switch (upper_letter(*p)) {
            case 'P':
                word |= ATTR_PRIVATE;
                break;
            case 'C':
                word |= ATTR_CRASH;
                break;
            case 'S':
                word |= ATTR_SENT;
                break;
            case 'K':
                word |= ATTR_KILL_SENT;
                break;
            case 'H':
                word |= ATTR_HOLD;
                break;
            case 'D':
                flags |= FLAG_DIRECT;
                break;
            default:
                break;
        }
    }
}

void read_date(const char* line, CalendarDate& date) {
    // strchr also finds the terminating NUL, so without the first test the skipping loop below
    // would run past the end of the line.
    auto is_delim = [](char c) { return c != '\0' && std::strchr("\t .-/\n", c) != nullptr; };
    // The pieces between runs of delimiters; the first is the keyword's own word, the next
    // three are year, month and day. A missing piece reads as 0.
    int16_t* fields[3] = {&date.year, &date.month, &date.day};
    const char* p = line;
    // Once the text ends, p stays on the NUL and the remaining pieces are empty, which stores 0 in
    // their fields.
    for (int piece = 0; piece < 4; ++piece) {
        while (is_delim(*p)) ++p;
        const char* end = p;
        while (*end != '\0' && !is_delim(*end)) ++end;
        if (piece > 0) {
            // An optional sign and the digits at the piece's start; 0 without digits. The
            // number wraps as a 16-bit value, as the address parts do.
            const char* q = p;
            bool negative = false;
            if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
            uint16_t v = 0;
            while (q < end && *q >= '0' && *q <= '9') {
                // 99999 wraps to 34463 here and is stored as -31073.
                v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*q - '0'));
                ++q;
            }
            if (negative) v = static_cast<uint16_t>(0u - v);
            *fields[piece - 1] = static_cast<int16_t>(v);
        }
        p = end;
    }
}

bool is_calendar_date(const CalendarDate& d) {
    // The month's range must be settled before it indexes DAYS.
    if (d.year < 1000 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year, 1900 is not.
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    int days = DAYS[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
    return d.day <= days;
}

size_t append_address_list(const char* text, std::vector<NodeAddress>& list, int16_t default_zone) {
    const char* p = text;
    skip_word(p);
    while (skip_blanks(p)) {
        list.push_back(parse_address(p, default_zone));
        skip_word(p);
    }
    return list.size();
}

std::string directory_text(std::string_view word) {
    std::string dir = platform::slash_path(word);
    // back() needs a non-empty string, so the empty test comes first.
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace urnkeep

/*
 * Cuts the text of a list into lines, fields and numbers, checks it against the check value its
 * first line gives, and works out its date. A reader passes the file through list_text, steps
 * through the result with next_line, and hands each data line to split_data_line, whose fields go
 * on to list_keyword, list_number and check_line_form. check_list_header joins the header and the
 * check value of the rest. The functions keep no state of their own: position and problems live in
 * the caller's LineCursor and ListProblems. The views they give out point into the caller's
 * buffer, which must outlive them.
 */
#include "config/nodelist_text.h"

#include <array>
#include <chrono>
#include <cstring>

#include "platform/format.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

// CRC_TABLES[k][b]: the check value of byte b followed by k zero bytes, from 0. A list is
// megabytes long, and eight bytes at a time take a third of the time one byte at a time does:
// the value before them enters only through the first two, and the eight parts are independent.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        // Bits shifted above bit 15 stay in `crc`, but the test looks at bit 15 alone and the cast
        // below drops them. For i = 1, 0x0100 reaches 0x8000 after seven shifts, and the eighth
        // gives 0x1021.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[0][i] = static_cast<uint16_t>(crc);
    }
    // Each row is made from the row before it, so k must rise from 1 and row 0 must be complete.
    for (size_t k = 1; k < t.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned prev = t[k - 1][i];
            // One more zero byte put through the one-byte step: t[0][1] is 0x1021, so t[1][1] is
            // 0x2100 ^ t[0][0x10] = 0x2100 ^ 0x1231 = 0x3331.
            t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}

constexpr CrcTables CRC_TABLES = make_crc_tables();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// CR counts as a blank but LF does not, so list_text has to test for LF itself.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The value of a run of decimal digits (the caller bounds its length).
int digits_value(std::string_view digits) {
    int v = 0;
    // Callers pass at most five digits, so the value stays within 99999 and cannot overflow.
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

std::chrono::sys_days to_days(const CalendarDate& d) {
    return std::chrono::sys_days{std::chrono::year{d.year} / std::chrono::month(d.month) /
                                 std::chrono::day(d.day)};
}

CalendarDate from_days(std::chrono::sys_days days) {
    std::chrono::year_month_day ymd{days};
    return {static_cast<int16_t>(static_cast<int>(ymd.year())),
            static_cast<int16_t>(static_cast<unsigned>(ymd.month())),
            static_cast<int16_t>(static_cast<unsigned>(ymd.day()))};
}

// Day `day` of `year`, when that year has so many days.
std::optional<std::chrono::sys_days> day_of_year(int year, int day) {
    std::chrono::year y{year};
    int length = y.is_leap() ? 366 : 365;
    // Day 366 of a common year is refused here; the sum below would turn it into 1 January of the
    // next year.
    if (day < 1 || day > length) return std::nullopt;
    // Day 60 is 59 days after 1 January: 1 March in 2026, 29 February in 2028.
    return std::chrono::sys_days{y / std::chrono::January / 1} + std::chrono::days{day - 1};
}

}  // namespace

uint16_t crc16_xmodem(std::string_view bytes, uint16_t crc) {
    // Bytes are read as unsigned because they index the tables; a negative char would reach
    // outside them.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    const CrcTables& t = CRC_TABLES;
    for (; n >= 8; n -= 8, p += 8) {
        // p[0] has seven more bytes after it in the block, hence t[7], and p[7] has none, hence
        // t[0]. The high byte of the earlier value joins p[0] and the low byte p[1].
        crc =
            static_cast<uint16_t>(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xff)] ^ t[5][p[2]] ^
                                  t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // The zero to seven bytes left over go one at a time; with no bytes at all the caller's `crc`
    // comes back unchanged.
    for (; n > 0; --n, ++p)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xff]);
    return crc;
}

ListText list_text(std::string_view file) {
    ListText t;
    size_t end = file.find('\x1a');
    // Without a Ctrl-Z `end` is npos, and substr then takes the whole file.
    t.text = file.substr(0, end);
    if (end != std::string_view::npos) {
        for (char c : file.substr(end + 1)) {
            // Further Ctrl-Z bytes are let pass like blanks, so a file padded with them has
            // nothing after its end.
            if (!is_blank(c) && c != '\n' && c != '\x1a') {
                t.more_after_end = true;
                break;
            }
        }
    }
    return t;
}

bool next_line(LineCursor& cursor, ListLine& line) {
    if (cursor.rest.empty()) return false;
    size_t lf = cursor.rest.find('\n');
    std::string_view text = cursor.rest.substr(0, lf);
    // After a final LF the rest is empty, so the next call returns false and "one\n" gives one
    // line, not two.
    cursor.rest = lf == std::string_view::npos ? std::string_view{} : cursor.rest.substr(lf + 1);
    // Just one CR goes, and only before an LF: "three\r\r\n" gives "three\r", and a last line
    // without LF keeps its CR.
    if (lf != std::string_view::npos && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    line.text = text;
    line.number = ++cursor.number;
    return true;
}

size_t count_lines(std::string_view text) {
    size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        // Counted before the test for a missing LF, so that an unterminated last line counts, as
        // it does in next_line.
        ++lines;
        if (!lf) break;
        p = static_cast<const char*>(lf) + 1;
    }
    return lines;
}

uint16_t list_check_value(std::string_view text) {
    uint16_t crc = 0;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        // The last line gets no line end added: "a\nb" is computed as "a\r\nb".
        if (lf == std::string_view::npos) return crc16_xmodem(text, crc);
        // A line that already ends in CR LF goes in as it is. `lf > 0` keeps an empty line from
        // looking before the text; it takes the other branch and counts as CR LF.
        if (lf > 0 && text[lf - 1] == '\r') {
            crc = crc16_xmodem(text.substr(0, lf + 1), crc);
        } else {
            crc = crc16_xmodem(text.substr(0, lf), crc);
            crc = crc16_xmodem("\r\n", crc);
        }
        text.remove_prefix(lf + 1);
    }
    return crc;
}

std::optional<ListHeader> read_list_header(std::string_view line) {
    if (line.empty() || line[0] != ';') return std::nullopt;
    // The line is read from its right end, so colons in the title do no harm: "at 12:30 -- Day
    // number 7:1" splits before the 1.
    size_t colon = line.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view check = trim_blanks(line.substr(colon + 1));
    // Five digits can still exceed 16 bits, hence the second test against 0xffff below.
    if (check.empty() || check.size() > 5) return std::nullopt;
    for (char c : check) {
        if (!is_digit(c)) return std::nullopt;
    }
    int check_value = digits_value(check);
    if (check_value > 0xffff) return std::nullopt;

    std::string_view before = line.substr(0, colon);
    while (!before.empty() && is_blank(before.back())) before.remove_suffix(1);
    size_t start = before.size();
    while (start > 0 && is_digit(before[start - 1])) --start;
    std::string_view day = before.substr(start);
    // The whole run of digits is measured, so "1842" is refused and not taken as day 842.
    if (day.empty() || day.size() > 3) return std::nullopt;
    ListHeader h;
    h.day_number = digits_value(day);
    if (h.day_number < 1 || h.day_number > 366) return std::nullopt;
    h.check_value = static_cast<uint16_t>(check_value);
    // The last run of exactly four digits before the day number, if it can be a year.
    for (size_t i = 0; i < start;) {
        if (!is_digit(before[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < start && is_digit(before[j])) ++j;
        // The scan stops at `start`, so the day number is never taken for a year. A later match
        // replaces an earlier one: "2025 then 2026" gives 2026.
        if (j - i == 4 && digits_value(before.substr(i, 4)) >= 1980)
            h.year = digits_value(before.substr(i, 4));
        // Skips the whole run; going on digit by digit would find the year "0260" or the like
        // inside "20260".
        i = j;
    }
    return h;
}

DataLine split_data_line(std::string_view line) {
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    DataLine d;
    const char* p = line.data();
    const char* end = p + line.size();
    for (;;) {
        const void* comma = std::memchr(p, ',', static_cast<size_t>(end - p));
        const char* stop = comma ? static_cast<const char*>(comma) : end;
        std::string_view field(p, static_cast<size_t>(stop - p));
        if (d.fields == 0) d.keyword = field;
        if (d.fields == 1) d.number = field;
        // There is one field more than there are commas, so even an empty line has one, empty,
        // field.
        ++d.fields;
        if (field.size() > d.longest_field) d.longest_field = field.size();
        if (!comma) break;
        // After a comma at the very end `p` equals `end`, and one more pass adds an empty last
        // field.
        p = stop + 1;
    }
    return d;
}

int list_number(std::string_view field) {
    // The bound is on the length as written, leading zeros included: "00007" is 7, "000007" is -1.
    if (field.empty() || field.size() > 5) return -1;
    for (char c : field) {
        if (!is_digit(c)) return -1;
    }
    int v = digits_value(field);
    // The limit lets a caller store the number in an int16_t, as read_pointlist does.
    return v <= 32767 ? v : -1;
}

std::optional<NodeStatus> list_keyword(std::string_view keyword) {
    static constexpr struct {
        const char* word;
        NodeStatus status;
    } KEYWORDS[] = {
        {"", NodeStatus::NORMAL},   {"Zone", NodeStatus::ZONE}, {"Region", NodeStatus::REGION},
        {"Host", NodeStatus::HOST}, {"Hub", NodeStatus::HUB},   {"Pvt", NodeStatus::PVT},
        {"Hold", NodeStatus::HOLD}, {"Down", NodeStatus::DOWN},
    };
    for (const auto& k : KEYWORDS) {
        // The whole word has to match and blanks are not trimmed: "Zones" and "Pvt " give none.
        if (equal_nocase(keyword, k.word)) return k.status;
    }
    return std::nullopt;
}

// The inverse of list_keyword; a new status needs its word both here and in KEYWORDS.
const char* status_keyword(NodeStatus status) {
    switch (status) {
        case NodeStatus::NORMAL:
            return "";
        case NodeStatus::ZONE:
            return "Zone";
        case NodeStatus::REGION:
            return "Region";
        case NodeStatus::HOST:
            return "Host";
        case NodeStatus::HUB:
            return "Hub";
        case NodeStatus::PVT:
            return "Pvt";
        case NodeStatus::HOLD:
            return "Hold";
        case NodeStatus::DOWN:
            return "Down";
    }
    return "";
}

std::string list_address_text(const NodeAddress& a) {
    return a.point == 0 ? sformat("%d:%d/%d", a.zone, a.net, a.node)
                        : sformat("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

void note(ListProblems& problems, int line, std::string text) {
    // Counted even when the text is dropped: 250 notes leave 100 kept and a count of 250.
    ++problems.count;
    if (problems.kept.size() < LIST_PROBLEMS_KEPT) problems.kept.push_back({line, std::move(text)});
}

std::string quoted_field(std::string_view field) {
    constexpr size_t SHOWN = 32;
    std::string out = "\"";
    for (size_t i = 0; i < field.size() && i < SHOWN; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        // Each byte is replaced on its own, so a character of several bytes beyond ASCII shows as
        // several "?".
        out += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
    }
    if (field.size() > SHOWN) out += "...";
    return out + "\"";
}

bool check_list_header(ListCheck& check, std::string_view first_line, std::string_view rest) {
    check.header = read_list_header(first_line);
    // False leaves `damage` unset and `computed_check` at 0. True means only that a header was
    // found; a wrong check value shows in `damage`.
    if (!check.header) return false;
    check.computed_check = list_check_value(rest);
    if (check.header->check_value != check.computed_check)
        check.damage = ListProblem{
            1, sformat("the header's check value is %05u, the text's is %05u: the list was "
                       "edited or cut short",
                       check.header->check_value, check.computed_check)};
    return true;
}

void check_line_form(ListProblems& problems, const ListLine& line, const DataLine& d) {
    // An overlong line is not also reported for an overlong field, but too few fields are noted
    // separately, so one line can bring two problems.
    if (line.text.size() > LIST_LINE_MAX)
        note(problems, line.number,
             sformat("a line of %zu characters, longer than %zu", line.text.size(), LIST_LINE_MAX));
    else if (d.longest_field > LIST_FIELD_MAX)
        note(
            problems, line.number,
            sformat("a field of %zu characters, longer than %zu", d.longest_field, LIST_FIELD_MAX));
    if (d.fields < LIST_MIN_FIELDS)
        note(problems, line.number,
             sformat("%zu fields where a data line has at least %zu", d.fields, LIST_MIN_FIELDS));
}

CalendarDate list_day_date(int day, const CalendarDate& today) {
    std::chrono::sys_days latest = to_days(today) + std::chrono::days{LIST_DAYS_AHEAD};
    // Day 366 is found within eight years, the longest run without a leap year.
    for (int year = from_days(latest).year; year > from_days(latest).year - 9; --year) {
        std::optional<std::chrono::sys_days> d = day_of_year(year, day);
        // With today 25 June 2026 the limit is 2 July, so day 184 (3 July) falls back to 2025; a
        // day later it fits 2026.
        if (d && *d <= latest) return from_days(*d);
    }
    return {};
}

CalendarDate list_header_date(const ListHeader& header, const CalendarDate& today) {
    CalendarDate by_day = list_day_date(header.day_number, today);
    if (header.year == 0) return by_day;
    std::optional<std::chrono::sys_days> named = day_of_year(header.year, header.day_number);
    // A named year without that day, such as 2025 with day 366, or one that is not earlier leaves
    // the date by day number.
    if (named && *named < to_days(by_day)) return from_days(*named);
    return by_day;
}

int days_between(const CalendarDate& from, const CalendarDate& to) {
    return static_cast<int>((to_days(to) - to_days(from)).count());
}

}  // namespace urnkeep

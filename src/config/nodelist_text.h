// What the nodelist and the pointlist have in common as text: lines that end in CR LF (or LF),
// a Ctrl-Z that ends the file, a first comment line that names the day of publication and a
// check value, data lines of comma-separated fields that begin with a keyword and a number,
// and the problems a reader finds, by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

// Lines and fields may be longer than this; a reader says so, since the publisher of the list
// promised to stay within it.
inline constexpr size_t LIST_LINE_MAX = 1024;
inline constexpr size_t LIST_FIELD_MAX = 255;
// A data line has at least this many fields: keyword, number, name, location, sysop, phone,
// speed.
inline constexpr size_t LIST_MIN_FIELDS = 7;
// At most this many problems are kept with their texts; the rest are only counted, so that a
// file that is no list at all cannot fill the memory with complaints.
inline constexpr size_t LIST_PROBLEMS_KEPT = 100;
// A list is dated by its day number alone, in the year that puts that day last on or before
// today plus this many days: lists are distributed a few days before the day they bear.
inline constexpr int LIST_DAYS_AHEAD = 7;

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected, no final xor), continued from
// `crc`: "123456789" gives 0x31C3.
uint16_t crc16_xmodem(std::string_view bytes, uint16_t crc = 0);

// A list's file cut where its text ends: at its first Ctrl-Z, when it has one.
struct ListText {
    std::string_view text;        // up to the Ctrl-Z
    bool more_after_end = false;  // something other than blanks and line ends follows it
};
ListText list_text(std::string_view file);

// One line without its line end (LF, or CR LF); `number` counts from 1.
struct ListLine {
    std::string_view text;
    int number = 0;
};
struct LineCursor {
    std::string_view rest;
    int number = 0;
};
// The next line of the text; false when none is left. A last line without a line end is a line.
bool next_line(LineCursor& cursor, ListLine& line);

// How many lines the text has: its line ends, and one more for a last line without one.
size_t count_lines(std::string_view text);

// The check value of everything after the first line, computed as if every line ended in
// CR LF: a list stored with LF line ends has the check value of the list as published.
uint16_t list_check_value(std::string_view text);

// What the first line says: ";... Day number NNN : CCCCC".
struct ListHeader {
    int day_number = 0;  // 1 to 366: the day of the year the list bears
    int year = 0;        // a year that the line's text names (1980 on), 0 when it names none
    uint16_t check_value = 0;
};
// None when the line is no such comment: no ";" in column 1, no check value of at most five
// digits after its last colon, or no day number right before that colon.
std::optional<ListHeader> read_list_header(std::string_view line);

// A data line cut into what the readers look at.
struct DataLine {
    std::string_view keyword;
    std::string_view number;  // the second field
    size_t fields = 0;
    size_t longest_field = 0;
};
// Trailing blanks and CRs are not part of the last field.
DataLine split_data_line(std::string_view line);
// A number field: 0 to 32767, written in decimal digits alone; -1 for anything else.
int list_number(std::string_view field);

// The keywords of member and administrative entries.
enum class NodeStatus : uint8_t { NORMAL, ZONE, REGION, HOST, HUB, PVT, HOLD, DOWN };
// The status a keyword gives (letter case aside; an empty keyword is a normal node), or none
// for a keyword that no standard list uses (`Point`, `Boss`, a private one).
std::optional<NodeStatus> list_keyword(std::string_view keyword);
// The keyword as a list writes it ("" for a normal node).
const char* status_keyword(NodeStatus status);

// An address as the lists write it: "z:n/f", and ".p" for a point.
std::string list_address_text(const NodeAddress& a);

// A problem a reader found: its line (0 for the file as a whole) and what is wrong.
struct ListProblem {
    int line = 0;
    std::string text;
    bool operator==(const ListProblem&) const = default;
};
// The problems of one file: the first LIST_PROBLEMS_KEPT with their texts, and how many in all.
struct ListProblems {
    std::vector<ListProblem> kept;
    size_t count = 0;
};
void note(ListProblems& problems, int line, std::string text);
// A field as a problem's text quotes it: in double quotes, at most 32 characters, with control
// characters and bytes beyond ASCII shown as "?".
std::string quoted_field(std::string_view field);

// What a reader learns of a file as a whole, beside its entries.
struct ListCheck {
    std::optional<ListHeader> header;
    uint16_t computed_check = 0;  // of everything after the first line
    // Why the list cannot be trusted at all (no header, a check value that does not match,
    // no entry); none when it can.
    std::optional<ListProblem> damage;
    ListProblems problems;
};

// Reads the header from the first line and, when there is one, checks the text after that
// line (`rest`) against its check value: a value that does not match damages the list.
// False when the first line is no header.
bool check_list_header(ListCheck& check, std::string_view first_line, std::string_view rest);
// The complaints about a data line's form, which do not stop it from listing its address: the
// publisher's tools promise these bounds, and a line beyond them was probably edited by hand.
void check_line_form(ListProblems& problems, const ListLine& line, const DataLine& d);

// The date that a list of day `day` (1 to 366) bears: that day of the latest year in which it
// falls on or before today + LIST_DAYS_AHEAD.
CalendarDate list_day_date(int day, const CalendarDate& today);
// The date a header gives: by its day number (list_day_date), or an earlier one when the
// header's text names a year that puts that day earlier. The text is not dependable, so it may
// make a list older, never newer.
CalendarDate list_header_date(const ListHeader& header, const CalendarDate& today);
// Days from `from` to `to` (negative when `to` is earlier).
int days_between(const CalendarDate& from, const CalendarDate& to);

}  // namespace urnkeep

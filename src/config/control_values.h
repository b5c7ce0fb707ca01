// The values of the control file's keywords, read from a line's text: attribute letters,
// dates, address lists and directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

// ORs the bits of the attribute letters after the keyword's word into `word`; the letter D
// sets FLAG_DIRECT in `flags` instead.
void read_attribute_letters(const char* line, uint16_t& word, uint16_t& flags);

// Reads year, month and day after the keyword's word; a missing number reads as 0.
void read_date(const char* line, CalendarDate& date);

// True for a calendar date of the Gregorian calendar with a year written in full.
bool is_calendar_date(const CalendarDate& d);

// Appends the addresses after the keyword's word to `list`; returns the list's new length.
// An address without zone takes `default_zone`.
size_t append_address_list(const char* text, std::vector<NodeAddress>& list, int16_t default_zone);

// A directory word as the run uses and shows it: in its slash form (a DOS text's drive dropped,
// its backslashes made slashes, as every path reaches the system) and ending in a slash, so
// that a file's path is the directory's text and its name. An empty word becomes "/".
std::string directory_text(std::string_view word);

}  // namespace urnkeep

// The control file reader: builds the run's Config and its Election records.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "platform/file_stream.h"

namespace urnkeep {

// Characters of a control-file line, its "\n" included; a longer line is read in pieces of
// this many characters, each taken as a line of its own.
inline constexpr size_t CONTROL_LINE_MAX = 199;

// Characters kept of an election name and of the origin text.
inline constexpr size_t ELECTION_NAME_MAX = 8;
inline constexpr size_t ORIGIN_MAX = 80;

// The control file's path for the program's full path. Only the file name is looked at (the
// text after the last "/" or "\"): everything from its first "." on is replaced by ".CTL",
// and ".CTL" is appended when it has no ".". Empty when the program path is empty.
std::string control_file_path(const std::string& program_path);

// Reads the control file at `path` into a fresh config(). True when it was read and the
// netmail directory holds at least one message. May end the run (statuses 8 and 10).
bool load_control_file_at(const std::string& path);

// Where a program installed without a control file beside it (say in /usr/bin) finds its own.
inline constexpr const char* SYSTEM_CONTROL_DIR = "/etc/urnkeep/";

// The control file that the program at `program_path` reads: the one beside it
// (control_file_path) when it exists, else `system_dir` + the program's file name up to its
// first "." + ".ctl" when that exists, else the one beside it, which the run then fails to open.
std::string find_control_file(const std::string& program_path,
                              const std::string& system_dir = SYSTEM_CONTROL_DIR);

// Reads the control file that belongs to the program at `program_path` (find_control_file).
bool load_control_file(const std::string& program_path);

// The next line that is not a comment line, at most 199 characters with its "\n"; empty at
// the end of the file (every other line holds at least its "\n").
std::string read_control_line(platform::FileStream& in);

// ORs the bits of the attribute letters after the keyword's word into `word`; the letter D
// sets `direct` in config().flags instead.
void read_attribute_letters(const char* line, uint16_t& word);

// Reads year, month and day after the keyword's word; a missing number reads as 0.
void read_date(const char* line, CalendarDate& date);

// Reads the choice lines after a CHOICES line into `choices`, starting again at the first
// entry, up to a line beginning with "end" or the end of the file. `line` holds the line
// that ended the block (empty at the end of the file). Returns the number of choices read.
int read_choice_block(platform::FileStream& in, std::string& line,
                      std::vector<std::string>& choices);

// Appends the addresses after the keyword's word to `list`; returns the list's new length.
size_t append_address_list(const char* text, std::vector<NodeAddress>& list);

// The directory text ending in a backslash; an empty text becomes "\".
std::string add_backslash(std::string dir);

}  // namespace urnkeep

// The control file reader: builds the run's Config and its Election records.
#pragma once

#include <optional>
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

// A directory that the control file names and that the run looks into once it holds its lock:
// the netmail directory is listed, a move directory searched for its highest message number.
struct DirectoryRead {
    enum Kind { NETMAIL, MOVE, ELECTION_MOVE } kind = NETMAIL;
    std::string dir;
    size_t election = 0;  // ELECTION_MOVE: the index in config().elections
};

// Reads the control file at `path` into a fresh config() without looking into the directories
// it names; those come back in the order of their lines. None when the file cannot be opened.
// May end the run (statuses 8 and 10).
std::optional<std::vector<DirectoryRead>> read_control_file_at(const std::string& path);
// The same for the control file that belongs to the program at `program_path`.
std::optional<std::vector<DirectoryRead>> read_control_file(const std::string& program_path);

// Looks into the directories in the order given: the netmail listing with its count and highest
// name, and the move directories' highest names (a directory without messages leaves the name
// found before). True when the netmail directory holds at least one message.
bool read_message_directories(const std::vector<DirectoryRead>& reads);

// Reads the control file at `path` and looks into its directories at once. True when it was
// read and the netmail directory holds at least one message.
bool load_control_file_at(const std::string& path);

// Reads the control file that belongs to the program at `program_path`, directories included.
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

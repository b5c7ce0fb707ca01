// The control file reader: builds the run's Config and its Election records.
#pragma once

#include <string>

#include "config/config.h"
#include "platform/file_stream.h"

namespace urnkeep {

// The control file's path for the program's full path: everything from the first "." of the
// file name on is replaced by ".CTL", and ".CTL" is appended when the name has no ".".
std::string control_file_path(const std::string& program_path);

// Reads the control file at `path` into config(). True when it was read and the netmail
// directory holds at least one message. May end the run (statuses 8 and 10).
bool load_control_file_at(const std::string& path);

// Reads the control file that belongs to the program at `program_path`.
bool load_control_file(const std::string& program_path);

// The next line that is not a comment line, at most 199 characters with its "\n"; empty at
// the end of the file.
std::string read_control_line(platform::FileStream& in);

void read_attribute_letters(const char* line, uint16_t& word);
void read_date(const char* line, CalendarDate& date);
int read_choice_block(platform::FileStream& in, std::vector<std::string>& choices);
size_t append_address_list(const char* text, std::vector<NodeAddress>& list);
std::string add_backslash(std::string dir);

}  // namespace urnkeep

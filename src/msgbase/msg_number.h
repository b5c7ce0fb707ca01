// Message file names and numbering.
#pragma once

#include <string>

namespace urnkeep {

// The number of the run of digits at the start of a name; 0 when it has none.
long message_number(const std::string& name);
// Puts the name with the highest number in `dir` ("%s*.MSG") into `last`; returns how many
// files matched, or -1 (leaving `last` alone) when none did.
int scan_highest_message(std::string& last, const std::string& dir);
// Advances `last` to the name of the next number and returns it.
std::string& next_message_name(std::string& last);

}  // namespace urnkeep

// Message file names and numbering.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace urnkeep {

// The highest number a name can carry: eight digits fill an 8.3 base name.
inline constexpr long MAX_MESSAGE_NUMBER = 99999999;

// The number of the run of digits at the start of a name; 0 when it has none. Leading zeros
// are accepted; a run longer than eight digits counts as MAX_MESSAGE_NUMBER. Numbers are never
// negative: past 32767 they simply go on upward.
long message_number(const std::string& name);
// Puts the name with the highest number in `dir` ("%s*.MSG") into `last`; returns how many
// files matched, or -1 (leaving `last` alone) when none did. Of several names with the same
// highest number the first one found stays.
int scan_highest_message(platform::FileSystem& fs, std::string& last, const std::string& dir);
// Advances `last` to the name of the next number and returns it. The extension keeps the letter
// case it had in `last` ("12.msg" gives "13.msg"); an empty buffer, or one without the ".MSG"
// extension, gives ".MSG".
std::string& next_message_name(std::string& last);
// The name for a new file in `dir` ("%s*.MSG") after `last`: the next number while it fits in
// eight digits; past the top, the lowest number that no name in `dir` carries (whatever kind
// of file it is). `last` advances to the name returned. Empty, with `last` unchanged, when
// every number is taken.
std::string next_free_message_name(platform::FileSystem& fs, std::string& last,
                                   const std::string& dir);

}  // namespace urnkeep

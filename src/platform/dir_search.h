// Directory search by a DOS wildcard pattern such as "C:\FIDO\NETMAIL\*.MSG".
//
// Names are matched without regard to case (a Linux tosser writes 12.msg). Only regular files
// whose names fit the 8.3 form are yielded: no directories, no symbolic links, no FIFOs, no
// dot-files, nothing longer than 12 characters. They come in ascending order of their leading
// number, then of name, so that every run handles a directory in the same order, which is the order
// of arrival.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace urnkeep::platform {

// The bare names (no directory) of the files matching `pattern`; empty when the directory
// cannot be searched.
std::vector<std::string> dir_search(FileSystem& fs, std::string_view pattern);

// The same files with their inodes and modification times, as the listing gives them.
std::vector<ListedFile> dir_search_with_times(FileSystem& fs, std::string_view pattern);

// The names matching `pattern` of every kind (links, FIFOs, directories too), in the same
// order: the names that are taken.
std::vector<std::string> dir_entries(FileSystem& fs, std::string_view pattern);

// True when `name` matches the wildcard `pattern` (* and ?) without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when `name` has the 8.3 form: 1 to 8 characters, then optionally a dot and 1 to 3 more.
bool is_short_name(std::string_view name);

}  // namespace urnkeep::platform

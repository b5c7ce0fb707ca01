// DOS path texts on a POSIX file system.
//
// Inside the system a path is a DOS text ("C:\FIDO\NETMAIL\12.MSG"). Before it reaches the
// operating system every backslash becomes a slash and a leading drive is dropped. A path that
// does not exist as written is looked up component by component without regard to letter case,
// since DOS names have none; a component that is not found is kept as written, so a file that
// is created takes its final name as written inside the directory that was found.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace urnkeep::platform {

// The slash form of a DOS path text, without case resolution.
std::string slash_path(std::string_view dos_path);

// The path to hand to the file system `fs` for a DOS path text.
std::string host_path(FileSystem& fs, std::string_view dos_path);

}  // namespace urnkeep::platform

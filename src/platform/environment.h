// The environment variables the program reads, and the user it runs as.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace urnkeep::platform {

// The value of an environment variable; none when it is not set.
std::optional<std::string> environment(const char* name);

// The owner of what is at `path` (a DOS path text) on `fs`, following a symbolic link; none
// when nothing is there, or on a file system that has no owners.
std::optional<Ownership> ownership_of(FileSystem& fs, const std::string& path);

// The user id this process acts as (its effective user id).
unsigned effective_user();

// The login name of a user id, or the number when the system knows no name for it.
std::string user_name(unsigned uid);
// The name of a group id, or the number.
std::string group_name(unsigned gid);

}  // namespace urnkeep::platform

// The environment variables the program reads, and the user it runs as.
#pragma once

#include <optional>
#include <string>

namespace urnkeep::platform {

// The value of an environment variable; none when it is not set.
std::optional<std::string> environment(const char* name);

// Who owns a file or directory, and its permission bits.
struct Ownership {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;  // the permission bits, 07777
};

// The owner of what is at `path` (a DOS path text), following a symbolic link; none when
// nothing is there, or on a file system that has no owners.
std::optional<Ownership> ownership_of(const std::string& path);

// The user id this process acts as (its effective user id).
unsigned effective_user();

// The login name of a user id, or the number when the system knows no name for it.
std::string user_name(unsigned uid);
// The name of a group id, or the number.
std::string group_name(unsigned gid);

}  // namespace urnkeep::platform

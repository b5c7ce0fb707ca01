/*
 * Answers what the process can learn of its variables, users and groups from the C library, and
 * reads an owner through the given file system; a look-up that fails becomes nullopt or the bare
 * number, never an error.
 */
#include "platform/environment.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_system.h"
#include "platform/host_path.h"

namespace urnkeep::platform {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing still gives an empty string, not nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<Ownership> ownership_of(FileSystem& fs, const std::string& path) {
    Result<FileInfo> st = fs.stat(host_path(fs, path), true);
    if (!st.ok()) return std::nullopt;
    return st.value.owner;
}

unsigned effective_user() {
    return ::geteuid();
}

std::string user_name(unsigned uid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // An unknown id returns 0 with `found` null, so both are checked.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string group_name(unsigned gid) {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

}  // namespace urnkeep::platform

#include "platform/environment.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_system.h"
#include "platform/host_path.h"

namespace urnkeep::platform {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<Ownership> ownership_of(const std::string& path) {
    if (!kernel_file_system()) return std::nullopt;
    struct stat st {};
    if (::stat(host_path(path).c_str(), &st) != 0) return std::nullopt;
    return Ownership{st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

unsigned effective_user() {
    return ::geteuid();
}

std::string user_name(unsigned uid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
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

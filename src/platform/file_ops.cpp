#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host_path.h"

namespace urnkeep::platform {

EntryKind entry_kind(std::string_view path, std::time_t* mtime) {
    // The name as written first; only a name that is not there is looked up without case.
    struct stat st;
    int r = ::lstat(slash_path(path).c_str(), &st);
    if (r != 0 && errno == ENOENT) r = ::lstat(host_path(path).c_str(), &st);
    if (r != 0) return EntryKind::NONE;
    if (mtime) *mtime = st.st_mtime;
    if (S_ISREG(st.st_mode)) return EntryKind::REGULAR;
    if (S_ISDIR(st.st_mode)) return EntryKind::DIRECTORY;
    return EntryKind::OTHER;
}

bool file_exists(std::string_view path) {
    EntryKind k = entry_kind(path);
    return k == EntryKind::REGULAR || k == EntryKind::OTHER;
}

RenameResult rename_file(std::string_view from, std::string_view to) {
    // The source as written first; it is looked up without case only when it is not there.
    std::string src = slash_path(from);
    std::string dst = host_path(to);
    int r = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == ENOENT) {
        std::string found = host_path(from);
        if (found != src) {
            src = found;
            r = ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
        } else {
            errno = ENOENT;  // the look-up may have left another value
        }
    }
    if (r == 0) return RenameResult::OK;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: link and unlink never replace either.
        if (::link(src.c_str(), dst.c_str()) == 0) {
            ::unlink(src.c_str());
            return RenameResult::OK;
        }
    }
    if (errno == EEXIST) return RenameResult::EXISTS;
    if (errno == EXDEV) return RenameResult::CROSS_DEVICE;
    return RenameResult::FAILED;
}

bool remove_file(std::string_view path) {
    std::string host = host_path(path);
    return ::unlink(host.c_str()) == 0;
}

std::optional<DosTime> file_dos_time(std::string_view path) {
    std::string host = host_path(path);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return std::nullopt;
    return dos_time_of(st.st_mtime);
}

bool set_file_time(std::string_view path, std::time_t t) {
    std::string host = host_path(path);
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool sync_directory(std::string_view dir) {
    std::string host = host_path(dir);
    if (host.empty()) host = ".";
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string directory_problem(std::string_view dir, bool write) {
    std::string host = host_path(dir);
    if (host.empty()) host = ".";
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return error_text(errno);
    if (!S_ISDIR(st.st_mode)) return error_text(ENOTDIR);
    if (::access(host.c_str(), write ? (W_OK | X_OK) : X_OK) != 0) return error_text(errno);
    return {};
}

std::string readable_problem(std::string_view path) {
    int fd = ::open(slash_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error_text(errno);
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    ::close(fd);
    return err ? error_text(err) : std::string();
}

std::string current_dir() {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return ".";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

std::string program_path(std::string_view argv0) {
    std::string name(argv0);
    if (name.empty()) return name;
    if (name.find('/') != std::string::npos) {
        if (name[0] == '/') return name;
        std::string cwd = current_dir();
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        return cwd == "/" ? "/" + name : cwd + "/" + name;
    }
    const char* path = std::getenv("PATH");
    if (!path) return name;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            if (candidate[0] != '/') return program_path(candidate);
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return name;
}

}  // namespace urnkeep::platform

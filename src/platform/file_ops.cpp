#include "platform/file_ops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

// Whether this user may search `path` (and, with `write`, create files in it), as the kernel
// judges; a file system of another kind has no owners, and grants it.
Status may_use(const std::string& path, bool write) {
    if (!kernel_file_system()) return {};
    return ::access(path.c_str(), write ? (W_OK | X_OK) : X_OK) == 0 ? Status{} : Status{errno};
}

}  // namespace

EntryKind entry_kind(std::string_view path, std::time_t* mtime, int* error) {
    // The name as written first; only a name that is not there is looked up without case.
    Result<FileInfo> st = fs().stat(slash_path(path), false);
    if (st.status.code == ENOENT) st = fs().stat(host_path(path), false);
    if (error) *error = st.status.code == ENOENT || st.status.code == ENOTDIR ? 0 : st.status.code;
    if (!st.ok()) return EntryKind::NONE;
    if (mtime) *mtime = st.value.mtime;
    if (st.value.kind == FileKind::REGULAR) return EntryKind::REGULAR;
    if (st.value.kind == FileKind::DIRECTORY) return EntryKind::DIRECTORY;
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
    Status s = fs().rename(src, dst, RenameMode::NO_REPLACE);
    if (s.code == ENOENT) {
        std::string found = host_path(from);
        if (found != src) s = fs().rename(found, dst, RenameMode::NO_REPLACE);
    }
    errno = s.code;
    if (s.ok()) return RenameResult::OK;
    if (s.code == EEXIST) return RenameResult::EXISTS;
    if (s.code == EXDEV) return RenameResult::CROSS_DEVICE;
    return RenameResult::FAILED;
}

bool remove_file(std::string_view path) {
    Status s = fs().remove(host_path(path));
    errno = s.code;
    return s.ok();
}

std::optional<DosTime> file_dos_time(std::string_view path) {
    Result<FileInfo> st = fs().stat(host_path(path), true);
    if (!st.ok()) return std::nullopt;
    return dos_time_of(st.value.mtime);
}

bool set_file_time(std::string_view path, std::time_t t) {
    Status s = fs().set_mtime(host_path(path), t, false);
    errno = s.code;
    return s.ok();
}

bool sync_directory(std::string_view dir) {
    std::string host = host_path(dir);
    Status s = fs().sync_dir(host.empty() ? "." : host);
    errno = s.code;
    return s.ok();
}

std::string directory_problem(std::string_view dir, bool write) {
    std::string host = host_path(dir);
    if (host.empty()) host = ".";
    Result<FileInfo> st = fs().stat(host, true);
    if (!st.ok()) return st.status.text();
    if (st.value.kind != FileKind::DIRECTORY) return error_text(ENOTDIR);
    if (Status s = may_use(host, write); !s.ok()) return s.text();
    return {};
}

std::string readable_problem(std::string_view path) {
    Result<FileHandle> f = open_file(fs(), slash_path(path), READ_ONLY);
    if (f.status.code == ENOENT) f = open_file(fs(), host_path(path), READ_ONLY);
    if (!f.ok()) return f.status.text();
    Result<FileInfo> st = fs().fstat(f.value.fd());
    if (!st.ok()) return st.status.text();
    return st.value.kind == FileKind::DIRECTORY ? error_text(EISDIR) : std::string();
}

std::string access_problem(std::string_view path, bool write) {
    if (!kernel_file_system()) return {};
    std::string host = host_path(path);
    if (::access(host.c_str(), F_OK) != 0) return {};
    if (::access(host.c_str(), write ? (R_OK | W_OK) : R_OK) == 0) return {};
    return error_text(errno);
}

std::string current_dir() {
    Result<std::string> r = fs().current_dir();
    return r.ok() ? r.value : ".";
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
        Result<FileInfo> st = fs().stat(candidate, true);
        if (st.ok() && st.value.regular() && may_use(candidate, false).ok()) {
            if (candidate[0] != '/') return program_path(candidate);
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return name;
}

}  // namespace urnkeep::platform

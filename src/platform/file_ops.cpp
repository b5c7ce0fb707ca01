/*
 * Carries out single file operations and checks on the given FileSystem, turning DOS path texts
 * into host paths first. entry_kind, rename_file (for its source) and readable_problem try the
 * name as written and go to host_path only on ENOENT; the other operations on a DOS path use
 * host_path at once. Failures come back as a Status that is given the caller's path, or as a text
 * that is empty when no problem was found. Nothing is remembered between calls, so a check may be
 * out of date by the time its answer is used.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstdlib>

#include "platform/host_path.h"

namespace urnkeep::platform {

EntryKind entry_kind(FileSystem& fs, std::string_view path, std::time_t* mtime, Status* error) {
    // The name as written first; only a name that is not there is looked up without case.
    Result<FileInfo> st = fs.stat(slash_path(path), false);
    if (st.status.code == ENOENT) st = fs.stat(host_path(fs, path), false);
    // With NONE, an ok `error` means that nothing is there, and a failed one that the look-up
    // itself failed. `mtime` is left as it was in both cases.
    if (error) {
        bool nothing = st.status.code == ENOENT || st.status.code == ENOTDIR;
        *error = nothing ? Status{} : st.status.about(std::string(path));
    }
    if (!st.ok()) return EntryKind::NONE;
    if (mtime) *mtime = st.value.mtime;
    if (st.value.kind == FileKind::REGULAR) return EntryKind::REGULAR;
    if (st.value.kind == FileKind::DIRECTORY) return EntryKind::DIRECTORY;
    return EntryKind::OTHER;
}

// A symbolic link counts even when its target is gone, since entry_kind does not follow it. A
// failed look-up also gives false.
bool file_exists(FileSystem& fs, std::string_view path) {
    EntryKind k = entry_kind(fs, path);
    return k == EntryKind::REGULAR || k == EntryKind::OTHER;
}

Status rename_file(FileSystem& fs, std::string_view from, std::string_view to) {
    // The source as written first; it is looked up without case only when it is not there.
    std::string src = slash_path(from);
    std::string dst = host_path(fs, to);
    Status s = fs.rename(src, dst, RenameMode::NO_REPLACE);
    // ENOENT may also come from a missing target directory; when the look-up finds no other
    // spelling, the same rename is not tried twice.
    if (s.code == ENOENT) {
        std::string found = host_path(fs, from);
        if (found != src) s = fs.rename(found, dst, RenameMode::NO_REPLACE);
    }
    return s.ok() ? s : s.about(std::string(to));
}

Status remove_file(FileSystem& fs, std::string_view path) {
    Status s = fs.remove(host_path(fs, path));
    return s.ok() ? s : s.about(std::string(path));
}

Status set_file_time(FileSystem& fs, std::string_view path, std::time_t t) {
    Status s = fs.set_mtime(host_path(fs, path), t, false);
    return s.ok() ? s : s.about(std::string(path));
}

Status sync_directory(FileSystem& fs, std::string_view dir) {
    std::string host = host_path(fs, dir);
    // An empty host path stands for the current directory, which the system knows only as ".".
    Status s = fs.sync_dir(host.empty() ? "." : host);
    return s.ok() ? s : s.about(std::string(dir));
}

Status sync_file_system(FileSystem& fs, std::string_view dir) {
    std::string host = host_path(fs, dir);
    Status s = fs.sync_file_system(host.empty() ? "." : host);
    return s.ok() ? s : s.about(std::string(dir));
}

bool same_file_system(FileSystem& fs, std::string_view a, std::string_view b) {
    auto device = [&](std::string_view dir) -> std::optional<uint64_t> {
        std::string host = host_path(fs, dir);
        Result<FileInfo> st = fs.stat(host.empty() ? "." : host, true);
        if (!st.ok()) return std::nullopt;
        return st.value.device;
    };
    std::optional<uint64_t> da = device(a);
    // Without the test of `da`, two directories that both fail would compare equal, as nullopt
    // equals nullopt.
    return da && da == device(b);
}

std::string directory_problem(FileSystem& fs, std::string_view dir, bool write) {
    std::string host = host_path(fs, dir);
    if (host.empty()) host = ".";
    Result<FileInfo> st = fs.stat(host, true);
    if (!st.ok()) return st.status.text();
    if (st.value.kind != FileKind::DIRECTORY) return error_text(ENOTDIR);
    if (Status s = fs.access(host, write ? Permission::SEARCH_CREATE : Permission::SEARCH); !s.ok())
        return s.text();
    return {};
}

std::string readable_problem(FileSystem& fs, std::string_view path) {
    Result<FileHandle> f = open_file(fs, slash_path(path), READ_ONLY);
    if (f.status.code == ENOENT) f = open_file(fs, host_path(fs, path), READ_ONLY);
    if (!f.ok()) return f.status.text();
    // Opening a directory for reading can succeed, so the kind is checked on the open descriptor.
    Result<FileInfo> st = fs.fstat(f.value.fd());
    if (!st.ok()) return st.status.text();
    return st.value.kind == FileKind::DIRECTORY ? error_text(EISDIR) : std::string();
}

std::string access_problem(FileSystem& fs, std::string_view path, bool write) {
    std::string host = host_path(fs, path);
    // What cannot be looked up gives no problem here, so an empty answer does not prove that the
    // file exists.
    if (!fs.stat(host, true).ok()) return {};
    Status s = fs.access(host, write ? Permission::READ_WRITE : Permission::READ);
    return s.ok() ? std::string() : s.text();
}

std::string current_dir(FileSystem& fs) {
    Result<std::string> r = fs.current_dir();
    return r.ok() ? r.value : ".";
}

std::string program_path(FileSystem& fs, std::string_view argv0) {
    std::string name(argv0);
    if (name.empty()) return name;
    if (name.find('/') != std::string::npos) {
        if (name[0] == '/') return name;
        std::string cwd = current_dir(fs);
        if (name.rfind("./", 0) == 0) name.erase(0, 2);
        // In /srv, "./bin/x" becomes "/srv/bin/x"; in the root the extra slash is left out.
        return cwd == "/" ? "/" + name : cwd + "/" + name;
    }
    const char* path = std::getenv("PATH");
    if (!path) return name;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty entry in PATH means the current directory: "/bin::/opt" tries "/bin", "." and
        // "/opt".
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        Result<FileInfo> st = fs.stat(candidate, true);
        if (st.ok() && st.value.regular() && fs.access(candidate, Permission::SEARCH).ok()) {
            // The candidate holds a slash, so this call takes the branch above and does not search
            // PATH again.
            if (candidate[0] != '/') return program_path(fs, candidate);
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return name;
}

}  // namespace urnkeep::platform

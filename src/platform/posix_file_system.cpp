#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

namespace urnkeep::platform {

namespace {

Status last_error() {
    return Status{errno ? errno : EIO};
}

Status status_of(int r) {
    return r == 0 ? Status{} : last_error();
}

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::REGULAR;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::DIRECTORY;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileKind::SYMLINK;
    } else if (S_ISFIFO(st.st_mode)) {
        info.kind = FileKind::FIFO;
    }
    info.size = static_cast<int64_t>(st.st_size);
    info.mtime = st.st_mtime;
    info.links = static_cast<unsigned>(st.st_nlink);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.owner = Ownership{st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
    return info;
}

// Both times of utimensat/futimens set to `t`.
void both_times(struct timespec times[2], std::time_t t) {
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    times[1] = times[0];
}

// Calls `once` (read, write, pread or pwrite on what is left) until all `n` bytes are moved. A
// short write is followed by another, which then reports the reason (ENOSPC) of the shortfall.
// A read that stops short is at the end of the file: the files read are regular files (the
// stream opens no other kind), which one read fills to their end, so no second read is spent
// on learning it.
enum class Transfer { READ, WRITE };
template <class Once>
Result<size_t> transfer_all(Transfer kind, size_t n, Once once) {
    Result<size_t> r;
    while (r.value < n) {
        ssize_t moved = once(r.value);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) {
            r.status = last_error();
            break;
        }
        if (moved == 0) {
            if (kind == Transfer::WRITE) r.status = Status{EIO};
            break;
        }
        r.value += static_cast<size_t>(moved);
        if (kind == Transfer::READ) break;
    }
    return r;
}

}  // namespace

Result<Fd> PosixFileSystem::open(const std::string& path, const OpenFlags& flags) {
    // Never the controlling terminal: a device put at a file's name is refused by the callers.
    int o = O_CLOEXEC | O_NOCTTY;
    switch (flags.access) {
        case Access::READ:
            o |= O_RDONLY;
            break;
        case Access::WRITE:
            o |= O_WRONLY;
            break;
        case Access::READ_WRITE:
            o |= O_RDWR;
            break;
    }
    if (flags.create) o |= O_CREAT;
    if (flags.exclusive) o |= O_EXCL;
    if (flags.truncate) o |= O_TRUNC;
    if (flags.append) o |= O_APPEND;
    if (flags.no_follow) o |= O_NOFOLLOW;
    if (flags.non_blocking) o |= O_NONBLOCK;
    Result<Fd> r;
    r.value = ::open(path.c_str(), o, flags.mode);
    if (r.value < 0) {
        r.status = last_error();
        return r;
    }
    return r;
}

Status PosixFileSystem::close(Fd fd) {
    // Linux frees the descriptor even when close reports an error: it is never retried.
    return status_of(::close(fd));
}

Result<size_t> PosixFileSystem::read(Fd fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    return transfer_all(Transfer::READ, n,
                        [&](size_t done) { return ::read(fd, p + done, n - done); });
}

Result<size_t> PosixFileSystem::pread(Fd fd, void* buf, size_t n, int64_t offset) {
    char* p = static_cast<char*>(buf);
    return transfer_all(Transfer::READ, n, [&](size_t done) {
        return ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    });
}

Result<size_t> PosixFileSystem::write(Fd fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    return transfer_all(Transfer::WRITE, n,
                        [&](size_t done) { return ::write(fd, p + done, n - done); });
}

Result<size_t> PosixFileSystem::pwrite(Fd fd, const void* buf, size_t n, int64_t offset) {
    const char* p = static_cast<const char*>(buf);
    return transfer_all(Transfer::WRITE, n, [&](size_t done) {
        return ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    });
}

Status PosixFileSystem::seek(Fd fd, int64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? last_error() : Status{};
}

Status PosixFileSystem::sync(Fd fd) {
    return status_of(::fsync(fd));
}

Status PosixFileSystem::truncate(Fd fd, int64_t size) {
    return status_of(::ftruncate(fd, static_cast<off_t>(size)));
}

Result<FileInfo> PosixFileSystem::fstat(Fd fd) {
    Result<FileInfo> r;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        r.status = last_error();
    } else {
        r.value = info_of(st);
    }
    return r;
}

Status PosixFileSystem::set_mtime(Fd fd, std::time_t t) {
    struct timespec times[2];
    both_times(times, t);
    return status_of(::futimens(fd, times));
}

Status PosixFileSystem::lock(Fd fd, LockKind kind, std::chrono::milliseconds wait) {
    // flock itself cannot wait for a bounded time: the lock is tried again every little while
    // until the time is up. The steady clock, not the system's, so that a clock set back or a
    // frozen test clock cannot stretch the wait.
    const int op = (kind == LockKind::SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, op) == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return last_error();
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Status{EWOULDBLOCK};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(50)));
    }
}

Status PosixFileSystem::unlock(Fd fd) {
    return status_of(::flock(fd, LOCK_UN));
}

Result<FileInfo> PosixFileSystem::stat(const std::string& path, bool follow) {
    Result<FileInfo> r;
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        r.status = last_error();
    } else {
        r.value = info_of(st);
    }
    return r;
}

Status PosixFileSystem::set_mtime(const std::string& path, std::time_t t, bool follow) {
    struct timespec times[2];
    both_times(times, t);
    return status_of(::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW));
}

Status PosixFileSystem::rename(const std::string& from, const std::string& to, RenameMode mode) {
    if (mode == RenameMode::REPLACE) return status_of(::rename(from.c_str(), to.c_str()));
    if (mode == RenameMode::EXCHANGE)
        return status_of(
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without no-replace renames: link and unlink never replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

Status PosixFileSystem::remove(const std::string& path) {
    return status_of(::unlink(path.c_str()));
}

namespace {

// Calls `visit(dir, entry)` for every entry of a directory but "." and "..", in the order
// readdir gives them; the reason when the directory cannot be opened or read.
template <class Visit>
Status each_entry(const std::string& path, Visit visit) {
    DIR* d = ::opendir(path.empty() ? "." : path.c_str());
    if (!d) return last_error();
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") visit(d, *e);
        errno = 0;  // what a look-up of the entry left is not readdir's failure
    }
    Status s = errno != 0 ? last_error() : Status{};
    ::closedir(d);
    return s;
}

// The names of a directory; with `regular_only` only those of regular files, by the kind the
// listing tells (a look-up only where it does not).
Result<std::vector<std::string>> list_names(const std::string& path, bool regular_only) {
    Result<std::vector<std::string>> r;
    r.status = each_entry(path, [&](DIR* d, const struct dirent& e) {
        bool keep = true;
        if (regular_only) {
            struct stat st;
            keep = e.d_type == DT_UNKNOWN
                       ? ::fstatat(::dirfd(d), e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(st.st_mode)
                       : e.d_type == DT_REG;
        }
        if (keep) r.value.emplace_back(e.d_name);
    });
    return r;
}

// The regular files of a directory with their inodes and times, each looked up by its name
// relative to the directory (no path to walk again); a name that is gone by then is left out.
Result<std::vector<ListedFile>> list_described(const std::string& path) {
    Result<std::vector<ListedFile>> r;
    r.status = each_entry(path, [&](DIR* d, const struct dirent& e) {
        if (e.d_type != DT_REG && e.d_type != DT_UNKNOWN) return;
        struct stat st;
        if (::fstatat(::dirfd(d), e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode))
                r.value.push_back({e.d_name, static_cast<uint64_t>(st.st_ino), st.st_mtime, true});
        } else if (errno != ENOENT && e.d_type == DT_REG) {
            // Listed as a regular file that cannot be looked at: whoever uses the listing must
            // not take it for one it knows.
            r.value.push_back({e.d_name, static_cast<uint64_t>(e.d_ino), 0, false});
        }
    });
    return r;
}

}  // namespace

Result<std::vector<ListedFile>> PosixFileSystem::list_regular_files_with_times(
    const std::string& path) {
    return list_described(path);
}

Result<std::vector<std::string>> PosixFileSystem::list_dir(const std::string& path) {
    return list_names(path, false);
}

Result<std::vector<std::string>> PosixFileSystem::list_regular_files(const std::string& path) {
    return list_names(path, true);
}

Status PosixFileSystem::sync_dir(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    Status s = status_of(::fsync(fd));
    ::close(fd);
    return s;
}

Status PosixFileSystem::sync_file_system(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    Status s = status_of(::syncfs(fd));
    ::close(fd);
    return s;
}

Result<std::string> PosixFileSystem::current_dir() {
    Result<std::string> r;
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) {
            r.status = last_error();
            return r;
        }
        buf.resize(buf.size() * 2);
    }
    r.value = buf.data();
    return r;
}

Status PosixFileSystem::access(const std::string& path, Permission what) {
    int mode = X_OK;
    switch (what) {
        case Permission::SEARCH:
            mode = X_OK;
            break;
        case Permission::SEARCH_CREATE:
            mode = W_OK | X_OK;
            break;
        case Permission::READ:
            mode = R_OK;
            break;
        case Permission::READ_WRITE:
            mode = R_OK | W_OK;
            break;
    }
    return status_of(::access(path.c_str(), mode));
}

std::time_t PosixFileSystem::file_time_now() {
    return std::time(nullptr);
}

bool PosixFileSystem::known_absent(const std::string& dir, const std::string& name) {
    return watch_.known_absent(*this, dir, name);
}

}  // namespace urnkeep::platform

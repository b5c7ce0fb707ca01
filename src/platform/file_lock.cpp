#include "platform/file_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/host_path.h"

namespace urnkeep::platform {

LockOpenResult open_lock_file(FileSystem& f, std::string_view path) {
    LockOpenResult r;
    std::string host = host_path(f, path);
    r.host = host;
    // Read-only is enough for flock, and lets a run open a lock file that the tosser's user
    // created. Non-blocking, so that a FIFO put at the name cannot hold the run before fstat
    // sees it; no truncation, since the name might be a file that holds something after all.
    OpenFlags flags{
        .access = Access::READ, .create = true, .no_follow = true, .non_blocking = true};
    Result<Fd> fd = f.open(host, flags);
    if (!fd.ok()) {
        int err = fd.status.code;
        if (err == ELOOP) {
            r.failure = LockOpenFailure::SYMLINK;
            r.reason = "it is a symbolic link";
        } else if (err == EISDIR) {
            r.failure = LockOpenFailure::NOT_REGULAR;
            r.reason = "it is not a regular file";
        } else {
            r.failure = err == ENOENT ? LockOpenFailure::NO_DIRECTORY : LockOpenFailure::SYSTEM;
            r.reason = fd.status.text();
        }
        return r;
    }
    Result<FileInfo> st = f.fstat(fd.value);
    if (!st.ok()) {
        r.failure = LockOpenFailure::SYSTEM;
        r.reason = st.status.text();
        (void)f.close(fd.value);  // never locked: nothing to keep
        return r;
    }
    if (!st.value.regular()) {
        r.failure = LockOpenFailure::NOT_REGULAR;
        r.reason = "it is not a regular file";
        (void)f.close(fd.value);
        return r;
    }
    r.file = LockFile{fd.value, host, st.value.device, st.value.inode};
    return r;
}

void close_lock_file(FileSystem& fs, LockFile& f) {
    // Closing lets go of the lock whatever close answers: Linux frees the descriptor.
    if (f.fd >= 0) (void)fs.close(f.fd);
    f.fd = -1;
}

bool same_file(const LockFile& a, const LockFile& b) {
    return a.device == b.device && a.inode == b.inode;
}

LockWait lock_within(FileSystem& fs, const LockFile& f, double seconds, std::string& reason) {
    auto wait = std::chrono::milliseconds(
        seconds <= 0 ? 0 : static_cast<long long>(seconds * 1000.0 + 0.5));
    Status s = fs.lock(f.fd, LockKind::EXCLUSIVE, wait);
    if (s.ok()) return LockWait::TAKEN;
    if (s.code == EWOULDBLOCK) return LockWait::TIMED_OUT;
    reason = s.text();
    return LockWait::FAILED;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<long> lock_wait_setting() {
    const char* text = std::getenv("URNKEEP_LOCK_WAIT");
    if (!text || *text == '\0') return std::nullopt;
    long seconds = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        if (seconds > 100000000) return std::nullopt;
        seconds = seconds * 10 + (*p - '0');
    }
    return seconds;
}

}  // namespace urnkeep::platform

// Kernel locks on lock files, shared with other programs of the node: a tosser takes the same
// lock with flock(1). The lock is flock(2)'s and belongs to the open file, so a process that
// ends, however it ends, leaves nothing behind that blocks the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace urnkeep::platform {

// An open lock file. It stays open, and its lock held, until it is closed.
struct LockFile {
    int fd = -1;
    std::string host;  // the path as the operating system knows it, for messages
    uint64_t device = 0;
    uint64_t inode = 0;
};

enum class LockOpenFailure {
    NONE,
    NO_DIRECTORY,  // the directory that should hold the file does not exist
    SYMLINK,       // the name is a symbolic link
    NOT_REGULAR,   // a FIFO, a device, a socket or a directory
    SYSTEM,        // any other failure; `reason` holds the system's text
};

struct LockOpenResult {
    std::optional<LockFile> file;
    std::string host;  // the path as the operating system knows it
    LockOpenFailure failure = LockOpenFailure::NONE;
    std::string reason;  // why it could not be opened, in words
};

// Opens the lock file at `path` (a DOS path text), creating it empty when it is missing. It is
// never truncated, a symbolic link at its name is never followed, and a FIFO or device there is
// never waited on: anything but a regular file is refused.
LockOpenResult open_lock_file(FileSystem& fs, std::string_view path);

// Closes a lock file, which lets go of its lock.
void close_lock_file(FileSystem& fs, LockFile& f);

// True when both name the same file (hard links and linked directories included).
bool same_file(const LockFile& a, const LockFile& b);

enum class LockWait { TAKEN, TIMED_OUT, FAILED };

// Takes the exclusive lock, waiting for it at most `seconds` (not at all for 0). On FAILED,
// `reason` holds the system's text.
LockWait lock_within(FileSystem& fs, const LockFile& f, double seconds, std::string& reason);

// Seconds on a clock that no clock setting moves, for timing a wait.
double steady_seconds();

// URNKEEP_LOCK_WAIT: the most seconds a run waits for its lock, when it is set to a number.
std::optional<long> lock_wait_setting();

}  // namespace urnkeep::platform

// The file system as one narrow interface.
//
// Every operation the system makes on files and directories is one call here, with the meaning
// of the POSIX call of the same name: the real implementation (posix_file_system.h) makes that
// call and nothing more; the one kept in memory (memory_file_system.h) lets a test fail any call
// on command and lose power, keeping only what was synced. Failures carry the system's code
// (status.h), so that a log line can tell a full disk from a permission problem; the layers
// above add the path their caller named.
//
// Paths are host paths (slashes, the letter case as found): turning a DOS path text into one
// and looking a name up without regard to case (host_path, dir_search) sit on top of this
// interface and are not part of it. An open file is a small number (`Fd`), as a descriptor is;
// `FileHandle` closes it when it goes.
//
// The rest of the platform layer sits on it: FileStream buffers on its own and makes its calls
// on the file system it is opened on, and file_ops, host_path, dir_search, temp_file and the
// lock files are handed the file system they work on. A few questions only the kernel's file
// system can answer (who may write where, what a directory watch knows) are asked of the file
// system too, so that nobody needs to know which one it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace urnkeep::platform {

using Fd = int;

enum class Access { READ, WRITE, READ_WRITE };

// How a file is opened: the O_ flags of open(2), by name. The usual modes are below.
struct OpenFlags {
    Access access = Access::READ;
    bool create = false;        // O_CREAT: created when missing
    bool exclusive = false;     // O_EXCL: with `create`, fails with EEXIST when the name is taken
    bool truncate = false;      // O_TRUNC
    bool append = false;        // O_APPEND: every write goes to the end
    bool no_follow = false;     // O_NOFOLLOW: a symbolic link as the last component fails (ELOOP)
    bool non_blocking = false;  // O_NONBLOCK: a FIFO or device never makes the open wait
    unsigned mode = 0644;       // permissions of a file that is created
};

// "r", "w", "a", "r+", a new file only.
constexpr OpenFlags READ_ONLY{};
constexpr OpenFlags WRITE_NEW_OR_EMPTY{.access = Access::WRITE, .create = true, .truncate = true};
constexpr OpenFlags APPEND_OR_CREATE{.access = Access::WRITE, .create = true, .append = true};
constexpr OpenFlags UPDATE_IN_PLACE{.access = Access::READ_WRITE};
constexpr OpenFlags CREATE_EXCLUSIVE{.access = Access::WRITE, .create = true, .exclusive = true};

// Who owns a file or directory, and its permission bits.
struct Ownership {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;  // the permission bits, 07777
};

enum class FileKind { REGULAR, DIRECTORY, SYMLINK, FIFO, OTHER };

struct FileInfo {
    FileKind kind = FileKind::OTHER;
    int64_t size = 0;
    std::time_t mtime = 0;  // whole seconds since 1970-01-01 00:00 UTC
    unsigned links = 0;     // 0 for a file removed while open
    uint64_t device = 0;    // with `inode`, tells whether two names lead to the same file
    uint64_t inode = 0;
    std::optional<Ownership> owner;  // none on a file system without owners
    bool regular() const { return kind == FileKind::REGULAR; }
};

// A regular file of a directory as the listing found it: which file it is (its inode) and when
// it last changed. A file changed in place gets a new time, one put under the name anew (a new
// message, a rename over it) another inode, whatever its time says.
struct ListedFile {
    std::string name;
    uint64_t inode = 0;
    std::time_t mtime = 0;
    // False when the name was listed but the file could not be looked at (a failing disk): what
    // it is, is not known.
    bool described = true;
};

enum class RenameMode {
    NO_REPLACE,  // fails with EEXIST when the new name is taken (shared directories)
    REPLACE,     // atomically takes the place of a file of the new name (files the robot owns)
    // The two names trade places in one step (renameat2's RENAME_EXCHANGE), so that the one who
    // renamed can still look at what had the new name, and put it back. ENOENT when either name
    // is free; EINVAL where the file system cannot exchange names.
    EXCHANGE,
};

enum class LockKind { SHARED, EXCLUSIVE };

// What access(2) is asked: search a directory (X_OK; with CREATE also W_OK, to make files in
// it), or read a file (R_OK; with WRITE also W_OK).
enum class Permission { SEARCH, SEARCH_CREATE, READ, READ_WRITE };

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual Result<Fd> open(const std::string& path, const OpenFlags& flags) = 0;
    virtual Status close(Fd fd) = 0;

    // Reads at the file position, or at `offset` without moving it; fewer bytes than asked for
    // only at the end of the file.
    virtual Result<size_t> read(Fd fd, void* buf, size_t n) = 0;
    virtual Result<size_t> pread(Fd fd, void* buf, size_t n, int64_t offset) = 0;
    // Writes all `n` bytes, at the file position (the end, for `append`) or at `offset`; on a
    // failure the value says how many were written before it.
    virtual Result<size_t> write(Fd fd, const void* buf, size_t n) = 0;
    virtual Result<size_t> pwrite(Fd fd, const void* buf, size_t n, int64_t offset) = 0;
    // Sets the file position (lseek SEEK_SET).
    virtual Status seek(Fd fd, int64_t offset) = 0;
    // Forces the file's contents to stable storage (fsync); its name is not made durable by this.
    virtual Status sync(Fd fd) = 0;
    virtual Status truncate(Fd fd, int64_t size) = 0;
    virtual Result<FileInfo> fstat(Fd fd) = 0;
    virtual Status set_mtime(Fd fd, std::time_t t) = 0;

    // Takes a kernel lock on the whole file (flock): tries once when `wait` is zero, else tries
    // until it is gotten or `wait` has passed. EWOULDBLOCK when another holder kept it.
    virtual Status lock(Fd fd, LockKind kind, std::chrono::milliseconds wait) = 0;
    virtual Status unlock(Fd fd) = 0;

    // A file's information without opening it; `follow` false describes a symbolic link itself.
    virtual Result<FileInfo> stat(const std::string& path, bool follow) = 0;
    // Sets a file's modification (and access) time; `follow` false never changes a link's target.
    virtual Status set_mtime(const std::string& path, std::time_t t, bool follow) = 0;
    virtual Status rename(const std::string& from, const std::string& to, RenameMode mode) = 0;
    virtual Status remove(const std::string& path) = 0;
    // The names in a directory, "." and ".." left out, in no particular order.
    virtual Result<std::vector<std::string>> list_dir(const std::string& path) = 0;
    // The names of the regular files in a directory (a symbolic link is no regular file of it,
    // whatever it points at). The listing itself tells the kind on most file systems, so this
    // costs no look-up per name there.
    virtual Result<std::vector<std::string>> list_regular_files(const std::string& path) = 0;
    // The same with each file's inode and modification time: one look-up of each name relative
    // to the open directory (fstatat), the cost of `find -newer`, and no open of any file.
    virtual Result<std::vector<ListedFile>> list_regular_files_with_times(
        const std::string& path) = 0;
    // Forces the directory's entries (names created, renamed, removed) to stable
    // storage; until then a power failure may undo them.
    virtual Status sync_dir(const std::string& path) = 0;
    // Forces everything written on the file system that holds `path` to stable storage, the
    // contents of every file and the entries of every directory (syncfs): one call for what
    // would take one sync for each of many small files.
    virtual Status sync_file_system(const std::string& path) = 0;
    virtual Result<std::string> current_dir() = 0;
    // Whether this user may do `what` with `path` (access(2)); a file system without owners
    // grants everything.
    virtual Status access(const std::string& path, Permission what) = 0;

    // The time this file system stamps a file with that is changed now: the kernel's clock for
    // the kernel's files, whatever clock the run reads.
    virtual std::time_t file_time_now() = 0;
    // True when the file system knows, without looking, that the directory `dir` (ending in
    // '/') holds no entry whose name equals `name` without regard to the case of a to z
    // (dir_watch.h). False whenever it does not know.
    virtual bool known_absent(const std::string& dir, const std::string& name) {
        (void)dir;
        (void)name;
        return false;
    }
};

// True when something is there under `path`, a symbolic link included; opens nothing.
inline bool exists(FileSystem& f, const std::string& path) {
    return f.stat(path, false).ok();
}

// An open file that is closed when it goes out of scope, on the file system it came from.
class FileHandle {
  public:
    FileHandle() = default;
    FileHandle(FileSystem& f, Fd fd) : fs_(&f), fd_(fd) {}
    FileHandle(FileHandle&& o) noexcept
        : fs_(std::exchange(o.fs_, nullptr)), fd_(std::exchange(o.fd_, -1)) {}
    // A handle that goes closes its file without a word: a failure of close after reading
    // tells nothing (Linux frees the descriptor all the same), and a writer closes by hand.
    FileHandle& operator=(FileHandle&& o) noexcept {
        if (this != &o) {
            (void)close();
            fs_ = std::exchange(o.fs_, nullptr);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { (void)close(); }

    bool is_open() const { return fs_ != nullptr; }
    Fd fd() const { return fd_; }
    Status close() {
        if (!fs_) return {};
        Status s = fs_->close(fd_);
        fs_ = nullptr;
        fd_ = -1;
        return s;
    }

  private:
    FileSystem* fs_ = nullptr;
    Fd fd_ = -1;
};

// Opens `path` on `f` and hands back the handle, or the reason it could not be opened.
Result<FileHandle> open_file(FileSystem& f, const std::string& path, const OpenFlags& flags);

}  // namespace urnkeep::platform

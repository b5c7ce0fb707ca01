// A file system kept in memory, for tests: it fails any call on command and loses power.
//
// Files, directories, symbolic links and FIFOs live in memory under a root "/" (the current
// directory). Every call behaves as its POSIX namesake on a local Linux file system, errno values
// included, with what the tests need on top:
//
// - Faults: the n-th call of some kinds (counted from when the fault is added, only calls whose
//   path holds a given text when one is given) fails with a chosen errno value (ENOSPC, EIO,
//   EACCES, EXDEV, ...), once or from then on; a failing write may first write part of its data.
//   A capacity makes writes fail with ENOSPC once the files hold that many bytes. Files without
//   a name can be taken away (EOPNOTSUPP, as on a file system without O_TMPFILE). Directories
//   made as devices of their own refuse renames and links across them (EXDEV).
// - Power: at a chosen call, or at once, the power goes: that call and every later one fails
//   with EIO and changes nothing. `boot` then brings back what a journalled file system keeps at
//   worst: the contents of each file as of its last sync (nothing written since survives, its
//   size and time included), and each directory's entries as of the directory's last sync. A
//   name that was created, renamed or removed is durable only once a directory that the
//   change touched has been synced; a rename is one change and survives whole or not at all. A
//   file that was created and synced but whose directory was not is lost; a file whose name
//   survives but whose data was never synced comes back empty. Open files, locks and files
//   removed while open are gone.
//
// Files are stamped with the time of the clock the disk is given. Setting up (`make_dir`,
// `put_file`, ...) is durable at once and counts as no call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace urnkeep::platform {

class MemoryFileSystem : public FileSystem {
  public:
    // The kinds of call that faults and power cuts count; combined with |.
    enum Op : unsigned {
        OPEN = 1u << 0,    // every open
        CREATE = 1u << 1,  // an open that makes a new file
        READ = 1u << 2,    // read, pread
        WRITE = 1u << 3,   // write, pwrite
        SYNC = 1u << 4,    // sync of a file
        SYNC_DIR = 1u << 5,
        RENAME = 1u << 6,
        REMOVE = 1u << 8,
        TRUNCATE = 1u << 9,
        SET_TIME = 1u << 10,
        STAT = 1u << 11,  // stat, fstat
        LIST = 1u << 12,
        LOCK = 1u << 13,
        CLOSE = 1u << 14,
        SEEK = 1u << 15,
        ANY_SYNC = SYNC | SYNC_DIR,
        ANY = (1u << 16) - 1,
    };

    struct Fault {
        unsigned ops = 0;      // the kinds of call that count
        int nth = 1;           // the n-th counted call fails
        int error = ENOSPC;    // with this errno value
        std::string path{};    // when not empty, only calls on a path holding this text count
        bool lasting = false;  // every counted call from the n-th on fails (a disk that stays full)
        size_t written = 0;    // a failing write first writes this many bytes of its data
    };

    explicit MemoryFileSystem(Clock& clock);

    // Setting up and looking, outside the counted calls. Paths are absolute or taken from "/";
    // the directory above must exist.
    void make_dir(const std::string& path, bool own_device = false);
    void put_file(const std::string& path, const std::string& bytes);
    void make_symlink(const std::string& path, const std::string& target);
    void make_fifo(const std::string& path);
    // The contents of a file now (symbolic links followed), none when there is no such file.
    std::optional<std::string> file(const std::string& path);
    // The names in a directory now, sorted.
    std::vector<std::string> names(const std::string& dir);
    // What is at `path` now (a symbolic link itself), powered or not; none when nothing is.
    std::optional<FileInfo> look(const std::string& path);

    void add_fault(const Fault& f);
    void clear_faults();
    // The files together may hold at most this many bytes (none: no limit).
    void set_capacity(std::optional<size_t> bytes);
    // What the files hold together now, as the capacity counts it.
    size_t used_bytes() const { return bytes_used(); }
    // How many calls of these kinds were made since the file system was made.
    int calls(unsigned ops) const;
    // Opens of a FIFO without `non_blocking`: on a real system each would have waited for ever
    // (here they fail with EINTR, as if a signal had ended the wait).
    int blocking_opens() const { return blocking_opens_; }
    int open_files() const { return static_cast<int>(handles_.size()); }

    // The power goes at the n-th call of these kinds from now (that call is not carried out).
    // With `write_back`, the kernel had written out everything else just before: the contents
    // of every file and the entries of every directory, but not those of the file or directory
    // that this call was about to force or change. What was forced keeps its promise then,
    // whatever the kernel wrote out in its own time. `not_written_back`, when given, names a
    // file whose contents the kernel had not written out either (they stay as of its last sync).
    void cut_power_at(unsigned ops, int nth, const std::string& path = "", bool write_back = false,
                      const std::string& not_written_back = "");
    void cut_power();
    // The kernel writes out everything now, as sync(1) does: every file's contents and every
    // directory's entries become durable. Counts as no call.
    void write_back();
    // The kernel writes out some of what it holds, in its own time: each file whose contents
    // are not all durable, and each directory with changes of names not yet durable, in the
    // order of their inodes, for which `chosen(inode)` says so. Counts as no call.
    void write_back_some(const std::function<bool(uint64_t inode)>& chosen);
    // What a power failure now would leave of the file at `path`: its durable contents, found
    // through durable directory entries only (none when the power would take the name), or,
    // with `durable_names` false, of the file that has that name now.
    std::optional<std::string> durable_file(const std::string& path, bool durable_names = true);
    bool powered() const { return powered_; }
    // After the power went: keeps what was durable, forgets the rest, works again.
    void boot();

    Result<Fd> open(const std::string& path, const OpenFlags& flags) override;
    Status close(Fd fd) override;
    Result<size_t> read(Fd fd, void* buf, size_t n) override;
    Result<size_t> pread(Fd fd, void* buf, size_t n, int64_t offset) override;
    Result<size_t> write(Fd fd, const void* buf, size_t n) override;
    Result<size_t> pwrite(Fd fd, const void* buf, size_t n, int64_t offset) override;
    Status seek(Fd fd, int64_t offset) override;
    Status sync(Fd fd) override;
    Status truncate(Fd fd, int64_t size) override;
    Result<FileInfo> fstat(Fd fd) override;
    Status set_mtime(Fd fd, std::time_t t) override;
    Status lock(Fd fd, LockKind kind, std::chrono::milliseconds wait) override;
    Status unlock(Fd fd) override;
    Result<FileInfo> stat(const std::string& path, bool follow) override;
    Status set_mtime(const std::string& path, std::time_t t, bool follow) override;
    Status rename(const std::string& from, const std::string& to, RenameMode mode) override;
    Status remove(const std::string& path) override;
    Result<std::vector<std::string>> list_dir(const std::string& path) override;
    Result<std::vector<std::string>> list_regular_files(const std::string& path) override;
    Result<std::vector<ListedFile>> list_regular_files_with_times(const std::string& path) override;
    Status sync_dir(const std::string& path) override;
    // Counted as a SYNC_DIR call.
    Status sync_file_system(const std::string& path) override;
    Result<std::string> current_dir() override;
    Status access(const std::string& path, Permission what) override;
    std::time_t file_time_now() override;

  private:
    using NodeId = int;
    struct Node {
        FileKind kind = FileKind::REGULAR;
        int device = 0;
        std::string data;  // a file's contents, or a link's target
        std::time_t mtime = 0;
        std::map<std::string, NodeId> entries;  // a directory's names
        NodeId parent = -1;                     // a directory's parent
        // What a power failure leaves: the contents and time as of the last sync, and for a
        // directory its entries as of the changes made durable.
        std::string durable_data;
        std::time_t durable_mtime = 0;
        std::map<std::string, NodeId> durable_entries;
        unsigned links = 0;
        int open = 0;             // handles on it
        int exclusive_lock = -1;  // the handle holding it, or -1
        std::vector<Fd> shared_locks;
    };
    struct Handle {
        NodeId node = -1;
        std::string path;  // as opened
        Access access = Access::READ;
        bool append = false;
        int64_t position = 0;
    };
    // A change of names not yet durable, in the order made: `node` given the name (dir, name)
    // (a creation), taken from (from_dir, from_name), or both (a rename).
    struct NameChange {
        NodeId dir = -1, from_dir = -1;
        std::string name, from_name;
        NodeId node = -1;
    };
    // Where a path leads: the directory and name of its last component, and what is there.
    struct Place {
        NodeId dir = -1;
        std::string name;
        NodeId node = -1;  // -1: nothing of that name (yet)
    };
    struct Armed {
        Fault fault;
        int seen = 0;
    };

    Status gate(unsigned op, const std::string& path, size_t* written = nullptr);
    Result<Place> resolve(const std::string& path, bool follow_last);
    // The directory at `path`, as a listing of it counts (one LIST call).
    Result<NodeId> listed_dir(const std::string& path);
    Result<std::vector<std::string>> list_names(const std::string& path, bool regular_only);
    Result<Place> resolve_from(NodeId start, const std::string& path, bool follow_last, int depth);
    Result<Handle*> handle(Fd fd);
    NodeId new_node(FileKind kind, int device);
    void add_name(NodeId dir, const std::string& name, NodeId node);
    void drop_name(NodeId dir, const std::string& name);
    void make_durable(NodeId dir);
    void write_back_except(const std::string& path, const std::string& also = "");
    // Makes durable what the kernel holds of every node that `which` picks: a file's data and
    // time, a directory's changes.
    void write_back_where(const std::function<bool(NodeId, const Node&)>& which);
    Place setup_place(const std::string& path);
    void put_durable(NodeId dir, const std::string& name, NodeId node);
    size_t bytes_used() const;
    Result<size_t> write_at(Handle& h, const void* buf, size_t n, int64_t offset);
    Result<FileInfo> info(NodeId id) const;
    void release_locks(Fd fd, Node& n);

    Clock& clock_;
    std::map<NodeId, Node> nodes_;
    NodeId next_node_ = 0;
    NodeId root_ = -1;
    std::map<Fd, Handle> handles_;
    Fd next_fd_ = 3;
    int next_device_ = 1;
    std::vector<NameChange> pending_;
    std::vector<Armed> faults_;
    std::optional<Armed> power_cut_;
    bool write_back_at_cut_ = false;
    std::string not_written_back_;
    std::map<unsigned, int> calls_;
    std::optional<size_t> capacity_;
    bool powered_ = true;
    int blocking_opens_ = 0;
};

}  // namespace urnkeep::platform

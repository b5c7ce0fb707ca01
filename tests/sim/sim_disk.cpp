/*
 * Puts a simulated machine's troubles between each process and one shared in-memory disk. A
 * process calls its `ProcessFs`; most calls go through `SimDisk::enter`, which spends time, may
 * let another actor run, and may kill the process, cut the power or refuse the call. If it lets
 * the call go, the disk does the work and `leave` adds the outcome to the trace and the digest.
 * Open files are recorded per process, so that a kill can close them and a torn write can find its
 * position. The random draws and the digest depend on the order of calls, so an added or moved
 * draw changes what a seed produces.
 */
#include "sim/sim_disk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace urnkeep::sim {

using platform::Fd;
using platform::FileInfo;
using platform::MemoryFileSystem;
using platform::Result;
using platform::Status;

namespace {

// The unit in which a torn write is cut or spoiled.
constexpr size_t SECTOR = 512;
// A killed run that goes on making this many calls, all refused, is stuck in a loop.
constexpr int64_t GHOST_CALLS_MAX = 2000000;

// Only the status is filled in; the value keeps its default, so a refused read reports 0 bytes.
template <class T>
Result<T> failed(const Status& s) {
    Result<T> r;
    r.status = s;
    return r;
}

// Entry i names bit i, so the table has to keep the order of the operation bits. With several bits
// set the lowest wins: an open that may create is shown as "open".
const char* op_name(unsigned op) {
    static const char* const names[] = {"open",   "create", "read",   "write", "sync",  "syncdir",
                                        "rename", "link",   "remove", "trunc", "mtime", "stat",
                                        "list",   "lock",   "close",  "seek"};
    for (unsigned i = 0; i < 16; ++i) {
        if (op & (1u << i)) return names[i];
    }
    return "?";
}

}  // namespace

// Two forms come out: "EIO on sync under /a from robot call 12 until 5000 ms" for a fault with an
// end time, and "EIO on sync from robot call 12 once, after 2 calls" for one that strikes a single
// time.
std::string DiskFault::describe() const {
    std::string kinds;
    for (unsigned i = 0; i < 16; ++i) {
        if (!(ops & (1u << i))) continue;
        if (!kinds.empty()) kinds += "|";
        kinds += op_name(1u << i);
    }
    const std::string code = error == ENOSPC ? "ENOSPC" : (error == EIO ? "EIO" : "error");
    return code + " on " + kinds + (path.empty() ? "" : " under " + path) + " from robot call " +
           std::to_string(from_call) +
           (until_ms ? " until " + std::to_string(until_ms) + " ms"
                     : " once" + (pass ? ", after " + std::to_string(pass) + " calls" : ""));
}

// The file system one process sees.
class ProcessFs : public platform::FileSystem {
  public:
    ProcessFs(SimDisk& sim, Process& p) : sim_(sim), p_(p), disk_(sim.disk()) {}

    Result<Fd> open(const std::string& path, const platform::OpenFlags& flags) override {
        // A creating open carries both bits, so a fault set on either one can hit it.
        unsigned op =
            MemoryFileSystem::OPEN | (flags.create ? unsigned{MemoryFileSystem::CREATE} : 0u);
        SimDisk::Entry e = sim_.enter(p_, op, path);
        if (!e.go) return failed<Fd>(e.status);
        // The disk counts opens that would block; a count that grew across this call means a real
        // process would hang here, and the robot is reported for it.
        int blocking = disk_.blocking_opens();
        Result<Fd> r = disk_.open(path, flags);
        if (p_.robot && disk_.blocking_opens() > blocking && sim_.on_fault)
            sim_.on_fault(p_.name + " opened the FIFO " + path +
                          " without O_NONBLOCK: it would hang");
        // This record gives later calls on the descriptor their path, which faults are matched
        // against, and gives a torn write its position.
        if (r.ok()) p_.files[r.value] = Process::Open{path, 0, flags.append};
        // The digest gets 1 or 0, not the descriptor's number.
        sim_.leave(p_, op, path, r.status, r.ok() ? 1 : 0);
        return r;
    }
    Status close(Fd fd) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::CLOSE, path);
        // A process that dies has its files closed for it; a close of its ghost does nothing.
        // A close that fails lets go of the descriptor all the same, as on Linux.
        if (!e.go) {
            // Here the process lives and a fault refused the close: the descriptor goes all the
            // same, and lock waiters are told, or they could sleep on over a lock that is gone.
            // The erase also keeps a second close of the same descriptor from reaching the disk.
            if (!p_.dead && p_.files.erase(fd)) {
                (void)disk_.close(fd);
                sim_.released_a_lock();
            }
            return e.status;
        }
        // The record goes whatever the disk answers, so the path had to be looked up before.
        p_.files.erase(fd);
        Status s = disk_.close(fd);
        sim_.released_a_lock();
        sim_.leave(p_, MemoryFileSystem::CLOSE, path, s);
        return s;
    }
    Result<size_t> read(Fd fd, void* buf, size_t n) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::READ, path);
        if (!e.go) return failed<size_t>(e.status);
        Result<size_t> r = disk_.read(fd, buf, n);
        // The position is kept here as well as on the disk, because `torn_write` needs it at a
        // power failure. `pread` leaves it alone.
        if (auto it = p_.files.find(fd); it != p_.files.end())
            it->second.position += static_cast<int64_t>(r.value);
        sim_.leave(p_, MemoryFileSystem::READ, path, r.status, r.value);
        return r;
    }
    Result<size_t> pread(Fd fd, void* buf, size_t n, int64_t offset) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::READ, path);
        if (!e.go) return failed<size_t>(e.status);
        Result<size_t> r = disk_.pread(fd, buf, n, offset);
        sim_.leave(p_, MemoryFileSystem::READ, path, r.status, r.value);
        return r;
    }
    Result<size_t> write(Fd fd, const void* buf, size_t n) override {
        // An offset of -1 stands for the descriptor's own position; `write_at` and `torn_write`
        // both test for a negative offset.
        return write_at(fd, buf, n, -1);
    }
    Result<size_t> pwrite(Fd fd, const void* buf, size_t n, int64_t offset) override {
        return write_at(fd, buf, n, offset);
    }
    Status seek(Fd fd, int64_t offset) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SEEK, path);
        if (!e.go) return e.status;
        Status s = disk_.seek(fd, offset);
        if (auto it = p_.files.find(fd); s.ok() && it != p_.files.end())
            it->second.position = offset;
        sim_.leave(p_, MemoryFileSystem::SEEK, path, s);
        return s;
    }
    Status sync(Fd fd) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SYNC, path);
        if (!e.go) return e.status;
        Status s = disk_.sync(fd);
        sim_.leave(p_, MemoryFileSystem::SYNC, path, s);
        return s;
    }
    Status truncate(Fd fd, int64_t size) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::TRUNCATE, path);
        if (!e.go) return e.status;
        Status s = disk_.truncate(fd, size);
        sim_.leave(p_, MemoryFileSystem::TRUNCATE, path, s, static_cast<uint64_t>(size));
        return s;
    }
    Result<FileInfo> fstat(Fd fd) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::STAT, path);
        if (!e.go) return failed<FileInfo>(e.status);
        Result<FileInfo> r = disk_.fstat(fd);
        sim_.leave(p_, MemoryFileSystem::STAT, path, r.status, static_cast<uint64_t>(r.value.size));
        return r;
    }
    Status set_mtime(Fd fd, std::time_t t) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SET_TIME, path);
        if (!e.go) return e.status;
        Status s = disk_.set_mtime(fd, t);
        sim_.leave(p_, MemoryFileSystem::SET_TIME, path, s, static_cast<uint64_t>(t));
        return s;
    }
    Status lock(Fd fd, platform::LockKind kind, std::chrono::milliseconds wait) override {
        std::string path = path_of(fd);
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::LOCK, path);
        if (!e.go) return e.status;
        Scheduler& sched = sim_.scheduler();
        // A wait of half of NEVER or more counts as endless, which keeps the sum with the current
        // time from overflowing. At time 400 a wait of 1000 ms gives the deadline 1400.
        const int64_t deadline =
            wait.count() >= NEVER / 2 ? NEVER : sched.now() + static_cast<int64_t>(wait.count());
        // The disk is only ever asked without waiting. Blocking inside it would stop the one
        // running thread, and the holder could never get its turn to let go.
        Status s = disk_.lock(fd, kind, std::chrono::milliseconds(0));
        // The holder lets go when it closes the file, or when it dies: the waiter looks again
        // each time a lock may have been let go, until its time is up.
        while (s.code == EWOULDBLOCK && wait.count() > 0 && sched.now() < deadline && !p_.dead &&
               !sched.aborted()) {
            // One channel serves the locks of all files, so a wake may concern another file and
            // the lock is simply tried again. After an abort this call returns at once, which is
            // why the loop also tests `aborted`.
            sched.wait(SimDisk::LOCK_CHANNEL, deadline);
            if (p_.dead) break;
            s = disk_.lock(fd, kind, std::chrono::milliseconds(0));
        }
        // The power may have gone during the wait. The descriptor is then no longer the process's,
        // so the caller gets EIO and not the answer of the last try.
        if (p_.dead) s = Status{EIO};
        sim_.leave(p_, MemoryFileSystem::LOCK, path, s);
        return s;
    }
    Status unlock(Fd fd) override {
        std::string path = path_of(fd);
        // Unlocking shares the lock's operation bit, so a fault on locks can refuse it too; the
        // lock is then still held.
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::LOCK, path);
        if (!e.go) return e.status;
        Status s = disk_.unlock(fd);
        sim_.released_a_lock();
        sim_.leave(p_, MemoryFileSystem::LOCK, path, s);
        return s;
    }
    Result<FileInfo> stat(const std::string& path, bool follow) override {
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::STAT, path);
        if (!e.go) return failed<FileInfo>(e.status);
        Result<FileInfo> r = disk_.stat(path, follow);
        sim_.leave(p_, MemoryFileSystem::STAT, path, r.status, static_cast<uint64_t>(r.value.size));
        return r;
    }
    Status set_mtime(const std::string& path, std::time_t t, bool follow) override {
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SET_TIME, path);
        if (!e.go) return e.status;
        Status s = disk_.set_mtime(path, t, follow);
        sim_.leave(p_, MemoryFileSystem::SET_TIME, path, s, static_cast<uint64_t>(t));
        return s;
    }
    Status rename(const std::string& from, const std::string& to,
                  platform::RenameMode mode) override {
        // Both names travel as one string, so a fault on a path matches the source or the target.
        // The newline keeps them apart, and the trace shows it as ">".
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::RENAME, from + "\n" + to);
        if (!e.go) return e.status;
        Status s = disk_.rename(from, to, mode);
        sim_.leave(p_, MemoryFileSystem::RENAME, from + "\n" + to, s);
        // The observer is told only after the rename has succeeded and been recorded, and only for
        // a robot.
        if (s.ok() && p_.robot && sim_.on_named) sim_.on_named(p_, to);
        return s;
    }
    Status remove(const std::string& path) override {
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::REMOVE, path);
        if (!e.go) return e.status;
        Status s = disk_.remove(path);
        sim_.leave(p_, MemoryFileSystem::REMOVE, path, s);
        return s;
    }
    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        return list(path, false);
    }
    Result<std::vector<std::string>> list_regular_files(const std::string& path) override {
        return list(path, true);
    }
    Result<std::vector<platform::ListedFile>> list_regular_files_with_times(
        const std::string& path) override {
        using Files = std::vector<platform::ListedFile>;
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::LIST, path);
        if (!e.go) return failed<Files>(e.status);
        Result<Files> r = disk_.list_regular_files_with_times(path);
        // The digest covers the count, and each file's inode and time in the order listed. One
        // file with inode 5 and time 100 gives 1 * 31 + 35 + 100 = 166, so a change of order or
        // time shows up as well as one of number.
        uint64_t h = r.value.size();
        for (const platform::ListedFile& f : r.value)
            h = h * 31 + f.inode * 7 + static_cast<uint64_t>(f.mtime);
        sim_.leave(p_, MemoryFileSystem::LIST, path, r.status, h);
        return r;
    }
    Status sync_dir(const std::string& path) override {
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SYNC_DIR, path);
        if (!e.go) return e.status;
        Status s = disk_.sync_dir(path);
        sim_.leave(p_, MemoryFileSystem::SYNC_DIR, path, s);
        return s;
    }
    Status sync_file_system(const std::string& path) override {
        // Syncing the whole file system counts as a directory sync for faults, kill points and the
        // trace.
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::SYNC_DIR, path);
        if (!e.go) return e.status;
        Status s = disk_.sync_file_system(path);
        sim_.leave(p_, MemoryFileSystem::SYNC_DIR, path, s);
        return s;
    }
    // These three skip `enter` and `leave`: they take no time, offer no switch, count as no call
    // and cannot meet a fault.
    Result<std::string> current_dir() override { return disk_.current_dir(); }
    Status access(const std::string& path, platform::Permission what) override {
        return disk_.access(path, what);
    }
    std::time_t file_time_now() override { return sim_.clock().now(); }

  private:
    // An unknown descriptor gives an empty path, which a fault limited to a path does not match.
    std::string path_of(Fd fd) const {
        auto it = p_.files.find(fd);
        return it == p_.files.end() ? std::string() : it->second.path;
    }
    Result<std::vector<std::string>> list(const std::string& path, bool regular) {
        using Names = std::vector<std::string>;
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::LIST, path);
        if (!e.go) return failed<Names>(e.status);
        Result<Names> r = regular ? disk_.list_regular_files(path) : disk_.list_dir(path);
        sim_.leave(p_, MemoryFileSystem::LIST, path, r.status, r.value.size());
        return r;
    }
    Result<size_t> write_at(Fd fd, const void* buf, size_t n, int64_t offset) {
        std::string path = path_of(fd);
        // `enter` gets the data itself, because a full disk may take part of it and a power
        // failure may tear it.
        SimDisk::Write w{fd, buf, n, offset};
        SimDisk::Entry e = sim_.enter(p_, MemoryFileSystem::WRITE, path, &w);
        if (!e.go) {
            Result<size_t> r = failed<size_t>(e.status);
            // A refused write can still have put bytes on the disk, so their number goes back
            // beside the error.
            r.value = e.written;
            return r;
        }
        Result<size_t> r = offset < 0 ? disk_.write(fd, buf, n) : disk_.pwrite(fd, buf, n, offset);
        // Only a write at the descriptor's own position moves it. An append lands at the end of
        // the file wherever the position was, so the new size is asked for.
        if (auto it = p_.files.find(fd); offset < 0 && it != p_.files.end()) {
            if (it->second.append) {
                Result<FileInfo> st = disk_.fstat(fd);
                it->second.position = st.value.size;
            } else {
                it->second.position += static_cast<int64_t>(r.value);
            }
        }
        sim_.leave(p_, MemoryFileSystem::WRITE, path, r.status, r.value);
        return r;
    }

    SimDisk& sim_;
    Process& p_;
    MemoryFileSystem& disk_;
};

SimDisk::SimDisk(Scheduler& sched, SimRandom& rng, SimClock& clock)
    : sched_(sched), rng_(rng), clock_(clock), disk_(clock) {}

Process& SimDisk::new_process(const std::string& name, bool robot) {
    auto p = std::make_unique<Process>();
    // Process ids count up from the last boot, as they do on a machine.
    p->pid = static_cast<int>(processes_.size()) + 100;
    p->name = name;
    p->robot = robot;
    // The low 12 bits are drawn and the pid sits above them, so two pids cannot share a tag: pid
    // 100 with a draw of 5 gives 100 * 4096 + 5 = 409605.
    p->name_tag =
        static_cast<unsigned long>(p->pid) << 12 | static_cast<unsigned long>(rng_.below(4096));
    processes_.push_back(std::move(p));
    return *processes_.back();
}

// The view holds references to this disk and to the process, so both must outlive it.
std::unique_ptr<platform::FileSystem> SimDisk::view(Process& p) {
    return std::make_unique<ProcessFs>(*this, p);
}

// Room is counted from what the disk holds now: with 10000 bytes used, a room of 500 sets the
// capacity to 10500. No value lifts the limit.
void SimDisk::set_room(std::optional<size_t> room) {
    room_ = room;
    disk_.set_capacity(room ? std::optional<size_t>(disk_.used_bytes() + *room) : std::nullopt);
}

void SimDisk::clear_faults() {
    // Faults that strike once go too, fired or not, since their end time is 0; only those that
    // last until NEVER stay.
    std::erase_if(faults_, [](const DiskFault& f) { return f.until_ms != NEVER; });
    set_room(std::nullopt);
}

// Takes the low byte first, and each step multiplies what came before, so the same values in
// another order give another digest.
void SimDisk::mix(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        digest_ = (digest_ ^ (v & 0xff)) * 1099511628211ull;
        v >>= 8;
    }
}

void SimDisk::mix(const std::string& s) {
    for (unsigned char c : s) digest_ = (digest_ ^ c) * 1099511628211ull;
    // The length marks where a string ends: "ab" then "c" would otherwise mix like "a" then "bc".
    mix(s.size());
}

// Decides whether a call happens at all, and the order of the checks matters: death first, then
// time and a possible switch, death again, the call counts, a kill, a power failure, and last the
// faults. When `go` comes back false the caller must not touch the disk for this operation, nor
// call `leave`.
SimDisk::Entry SimDisk::enter(Process& p, unsigned op, const std::string& path, const Write* w) {
    Entry e;
    if (p.dead) {
        // All ghosts share this count, and the equality makes the abort fire once.
        if (++ghost_calls_ == GHOST_CALLS_MAX)
            sched_.abort(p.name + ": a killed run goes on calling for ever");
        e.go = false;
        e.status = Status{EIO};
        return e;
    }
    // A call takes a little time, and another actor may run before it is made.
    sched_.pass(static_cast<int64_t>(rng_.below(3)));
    sched_.yield();
    if (p.dead) {  // the power went while another actor ran
        e.go = false;
        e.status = Status{EIO};
        return e;
    }
    // Counted only after the second look at death, so a ghost's calls do not shift the numbers
    // that kills, power failures and faults are set by. `calls` belongs to one process,
    // `robot_calls_` runs over all the robots.
    ++p.calls;
    if (p.robot) ++robot_calls_;
    constexpr unsigned CHANGES = MemoryFileSystem::CREATE | MemoryFileSystem::WRITE |
                                 MemoryFileSystem::SYNC | MemoryFileSystem::SYNC_DIR |
                                 MemoryFileSystem::RENAME | MemoryFileSystem::REMOVE |
                                 MemoryFileSystem::TRUNCATE | MemoryFileSystem::SET_TIME;
    // The change is reported, not refused: the call goes on as usual.
    if (p.read_only && (op & CHANGES) && on_fault)
        on_fault(p.name + " changed the disk: " + op_name(op & CHANGES) + " " + path);
    // Both are asked before either is acted on. Inside the conditions below, the `||` would skip
    // the question whenever the call number already matched.
    const bool kill_reached = p.killed_at.reached(op);
    const bool cut_reached = p.cut_off_at.reached(op);
    // A kill strikes before the operation is carried out, and it wins over a power failure due at
    // the same call. A `kill_at` of 0 means none, as does a `cut_at` of 0.
    if ((p.kill_at && p.calls == p.kill_at) || kill_reached) {
        mix(0xdead);
        kill(p);
        e.go = false;
        e.status = Status{EIO};
        return e;
    }
    if ((p.cut_at && p.calls == p.cut_at) || cut_reached) {
        power_cut(op == MemoryFileSystem::WRITE ? w : nullptr);
        e.go = false;
        e.status = Status{EIO};
        return e;
    }
    if (!p.robot) return e;
    // The first fault that applies decides. One with an end time refuses every matching call until
    // then; one without lets `pass` matching calls through and refuses a single one: with `pass`
    // 2, the third fails.
    for (DiskFault& f : faults_) {
        if (!(f.ops & op) || robot_calls_ < f.from_call) continue;
        if (!f.path.empty() && path.find(f.path) == std::string::npos) continue;
        bool fails = f.until_ms ? sched_.now() < f.until_ms : !f.fired;
        if (!fails) continue;
        if (!f.until_ms && f.pass > 0) {
            --f.pass;
            continue;
        }
        f.fired = true;
        e.go = false;
        e.status = Status{f.error};
        if (w && f.error == ENOSPC && w->n > 1 && rng_.chance(0.5)) {
            // A full disk takes part of the write first.
            size_t part = static_cast<size_t>(rng_.below(w->n));
            Result<size_t> r = w->offset < 0 ? disk_.write(w->fd, w->buf, part)
                                             : disk_.pwrite(w->fd, w->buf, part, w->offset);
            e.written = r.value;
            if (auto it = p.files.find(w->fd); w->offset < 0 && it != p.files.end())
                it->second.position += static_cast<int64_t>(r.value);
        }
        mix(static_cast<uint64_t>(f.error));
        return e;
    }
    return e;
}

void SimDisk::note(const std::string& line) {
    if (!trace_) return;
    char t[32];
    std::snprintf(t, sizeof t, "%9.3f ", static_cast<double>(sched_.now()) / 1000.0);
    *trace_ += t + line + "\n";
}

// The trace is optional but the mixing is not, so tracing a run leaves its digest as it was. Time
// is mixed in as well: the same calls at other moments give another digest.
void SimDisk::leave(Process& p, unsigned op, const std::string& path, const Status& s,
                    uint64_t value) {
    if (trace_) {
        std::string where = path;
        for (char& c : where) {
            if (c == '\n') c = '>';
        }
        note(p.name + " [" + std::to_string(p.pid) + "] " + op_name(op) + " " + where + " = " +
             (s.ok() ? std::to_string(value) : s.text()));
    }
    mix(static_cast<uint64_t>(p.pid));
    mix(op);
    mix(path);
    mix(static_cast<uint64_t>(s.code));
    mix(value);
    mix(static_cast<uint64_t>(sched_.now()));
}

// Only the process ends here. What it wrote stays as the disk has it, with no write-back and no
// boot, unlike in `power_cut`.
void SimDisk::kill(Process& p) {
    p.dead = true;
    ++kills_;
    note(p.name + " [" + std::to_string(p.pid) + "] KILLED at its call " + std::to_string(p.calls));
    // The kernel closes what the process held open, and its locks go.
    for (const auto& [fd, open] : p.files) (void)disk_.close(fd);
    p.files.clear();
    // Waiters look again now that the locks are gone; without this an endless wait would sleep on.
    sched_.notify(LOCK_CHANNEL);
    if (on_kill) on_kill(p);
}

// Puts on the disk what a write under way left behind, and hands back the file's inode so that
// `power_cut` can make it survive. With an empty write or a failed `fstat` the inode stays as the
// caller set it.
void SimDisk::torn_write(const Write& w, uint64_t& inode) {
    Result<FileInfo> st = disk_.fstat(w.fd);
    if (!st.ok() || w.n == 0) return;
    inode = st.value.inode;
    int64_t at = w.offset;
    if (at < 0) {
        // The position the process kept track of, or the end for an append.
        at = st.value.size;
        for (const auto& p : processes_) {
            auto it = p->files.find(w.fd);
            if (it != p->files.end() && !it->second.append) at = it->second.position;
        }
    }
    // A write of 2000 bytes at 1000 ends at 3000; its whole sectors run from 1024 to 2560, which
    // makes three.
    const uint64_t start = static_cast<uint64_t>(at), end = start + w.n;
    const uint64_t first_whole = (start + SECTOR - 1) / SECTOR * SECTOR;
    const uint64_t last_whole = end / SECTOR * SECTOR;
    const char* data = static_cast<const char*>(w.buf);
    // Without a whole sector inside the write there is nothing to spoil, and the draw of a sector
    // below would have an empty range, so such a write always takes this branch.
    if (rng_.chance(0.5) || last_whole <= first_whole) {
        // The sectors from the start that reached the disk: a prefix up to a sector boundary.
        uint64_t upto =
            std::min(end, first_whole + SECTOR * rng_.below((end - start) / SECTOR + 1));
        if (upto > start) (void)disk_.pwrite(w.fd, data, upto - start, at);
    } else {
        // One whole sector of the write holds garbage.
        uint64_t sectors = (last_whole - first_whole) / SECTOR;
        // In the example the garbage starts at 1024, 1536 or 2048. Half the time the bytes before
        // it arrive too; those after it are never written here.
        uint64_t s = first_whole + SECTOR * rng_.below(sectors);
        std::string junk(SECTOR, '\0');
        for (char& c : junk) c = static_cast<char>(rng_.below(256));
        if (rng_.chance(0.5)) (void)disk_.pwrite(w.fd, data, s - start, at);
        (void)disk_.pwrite(w.fd, junk.data(), SECTOR, static_cast<int64_t>(s));
    }
}

// What survives has to be settled before `cut_power`: first the torn piece is written, then files
// are chosen for write-back, and only then does the power go and the disk boot.
void SimDisk::power_cut(const Write* w) {
    // The largest value stands for "nothing torn". A torn file is always among those written back,
    // or the tear would be lost with the rest of the unwritten data.
    uint64_t torn = UINT64_MAX;
    if (w && rng_.chance(0.6)) torn_write(*w, torn);
    switch (rng_.below(3)) {
        case 0:  // only what was forced
            disk_.write_back_some([&](uint64_t inode) { return inode == torn; });
            break;
        case 1:  // the kernel had written out everything
            disk_.write_back();
            break;
        default:  // some of it
            disk_.write_back_some(
                [&](uint64_t inode) { return inode == torn || rng_.chance(0.5); });
            break;
    }
    disk_.cut_power();
    disk_.boot();
    ++power_cuts_;
    note("POWER FAILURE" + std::string(torn != UINT64_MAX ? ", a write torn" : ""));
    mix(0xb007);
    // Every process dies, not just the one whose call met the failure. Their records are dropped
    // without closing anything on the disk, which has already booted again.
    for (auto& p : processes_) {
        p->dead = true;
        p->files.clear();
    }
    // Processes asleep over a lock wake, find themselves dead and leave with EIO. `on_boot` comes
    // last, when no old process counts as alive.
    sched_.notify(LOCK_CHANNEL);
    if (on_boot) on_boot();
}

void SimDisk::cut_power_now() {
    // No write is under way here, so nothing can be torn.
    power_cut(nullptr);
}

}  // namespace urnkeep::sim

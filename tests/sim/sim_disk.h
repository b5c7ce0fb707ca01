// The node's disk in a simulation, and the processes that use it.
//
// One disk in memory holds every directory of the node. Each process (a run of the robot, the
// tosser's round, an editor) sees it through a file system of its own, which makes every call
// a point at which the scheduler may switch to another actor, and at which the seed's faults
// strike:
//
// - a kill: the call is not made, the process's files are closed (its locks go with them) and
//   every later call of it fails with EIO and does nothing, so that a killed run, however it
//   goes on inside, writes nothing more;
// - a power failure: the call is not made; a write in flight may leave a prefix or garbage of
//   whole sectors; the kernel may have written out all, some or none of what was not forced;
//   every process dies and the disk comes back with what was durable;
// - a full disk or an I/O error at a call, once or for a stretch of time, for the robot's
//   calls only (the other programs of the node write their files whole, outside the counted
//   calls).
//
// A lock that another process holds is waited for on the simulation's time line. Every call
// goes into a digest, so that two runs of one seed can be compared.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "sim/scheduler.h"
#include "sim/sim_clock.h"
#include "sim/sim_random.h"

namespace urnkeep::sim {

struct Process {
    int pid = 0;
    std::string name;
    bool robot = false;
    bool read_only = false;  // a run that promises to write nothing (--check)
    bool dead = false;
    int64_t calls = 0;
    int64_t kill_at = 0;  // the call at which it is killed; 0: never
    int64_t cut_at = 0;   // the call at which the power goes; 0: never
    // Or counted among its calls of some kinds only (those that change the disk, say, or those
    // that give a file its name): the `at`-th of them.
    struct CallOfKind {
        unsigned ops = 0;
        int64_t at = 0;
        int64_t seen = 0;
        bool reached(unsigned op) { return at > 0 && (op & ops) != 0 && ++seen == at; }
    };
    CallOfKind killed_at, cut_off_at;
    unsigned long name_tag = 0;
    struct Open {
        std::string path;
        int64_t position = 0;
        bool append = false;
    };
    std::map<platform::Fd, Open> files;
};

// A fault of the robot's calls: from its `from_call`-th call on (counted over every run of the
// robot), calls of the kinds `ops` on paths holding `path` fail with `error`: once, or until
// the time `until_ms`.
struct DiskFault {
    unsigned ops = 0;
    int error = ENOSPC;
    int64_t from_call = 0;
    int64_t until_ms = 0;  // 0: once
    std::string path;
    int64_t pass = 0;  // of a fault that strikes once: how many of its calls it lets go first
    bool fired = false;
    std::string describe() const;
};

class SimDisk {
  public:
    SimDisk(Scheduler& sched, SimRandom& rng, SimClock& clock);

    platform::MemoryFileSystem& disk() { return disk_; }
    Scheduler& scheduler() { return sched_; }
    SimClock& clock() { return clock_; }

    Process& new_process(const std::string& name, bool robot);
    // The file system as `p` sees it.
    std::unique_ptr<platform::FileSystem> view(Process& p);

    void add_fault(const DiskFault& f) { faults_.push_back(f); }
    // The robot's files together may grow by `room` bytes more (none: no limit).
    void set_room(std::optional<size_t> room);
    // Every lasting fault and the limit of room end now, but those that last for ever.
    void clear_faults();
    // The power goes now, between two calls.
    void cut_power_now();
    int power_cuts() const { return power_cuts_; }
    int kills() const { return kills_; }

    // Called when a robot's process gives a file a name (a rename or a link), with the new
    // name; when the disk comes back after a power failure; when a robot's run is killed.
    std::function<void(Process&, const std::string& to)> on_named;
    std::function<void()> on_boot;
    std::function<void(Process&)> on_kill;
    // A fault of the simulation itself or of a promise seen at a call.
    std::function<void(const std::string&)> on_fault;

    uint64_t digest() const { return digest_; }
    // Every call, and what became of it, a line each, from now on (for --detail).
    void keep_trace(std::string* trace) { trace_ = trace; }
    void note(const std::string& line);
    int64_t robot_calls() const { return robot_calls_; }

    // ---- for ProcessFs ----
    struct Entry {
        bool go = true;
        platform::Status status;
        size_t written = 0;  // a failing write's bytes that were written all the same
    };
    struct Write {
        platform::Fd fd;
        const void* buf;
        size_t n;
        int64_t offset;  // -1: at the file position
    };
    Entry enter(Process& p, unsigned op, const std::string& path, const Write* w = nullptr);
    void leave(Process& p, unsigned op, const std::string& path, const platform::Status& s,
               uint64_t value = 0);
    void released_a_lock() { sched_.notify(LOCK_CHANNEL); }
    static constexpr int LOCK_CHANNEL = 1;

  private:
    void kill(Process& p);
    void power_cut(const Write* w);
    void torn_write(const Write& w, uint64_t& inode);
    void mix(uint64_t v);
    void mix(const std::string& s);

    Scheduler& sched_;
    SimRandom& rng_;
    SimClock& clock_;
    platform::MemoryFileSystem disk_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::vector<DiskFault> faults_;
    std::optional<size_t> room_;
    int64_t robot_calls_ = 0;
    int64_t ghost_calls_ = 0;
    int power_cuts_ = 0;
    int kills_ = 0;
    uint64_t digest_ = 14695981039346656037ull;
    std::string* trace_ = nullptr;
};

}  // namespace urnkeep::sim

#include "sim/simulation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "driver/run.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_number.h"
#include "platform/dir_search.h"
#include "platform/env.h"
#include "platform/format.h"
#include "sim/node_model.h"
#include "sim/promises.h"
#include "sim/scheduler.h"
#include "sim/sim_clock.h"
#include "sim/sim_disk.h"
#include "sim/sim_random.h"
#include "support/scoped_env.h"

namespace urnkeep::sim {

namespace {

using platform::MemoryFileSystem;

constexpr uint16_t ATTR_SENT = 0x0008;
constexpr uint16_t ATTR_LOCAL = 0x0100;
constexpr int64_t SECOND = 1000;
constexpr int64_t MINUTE = 60 * SECOND;

// What the seed chose for the whole run.
struct Params {
    bool two_robots = false;
    bool shared_work = false;
    bool tosser_locked = true;
    double switch_chance = 0.1;
    double kill_chance = 0;
    double overlap = 0;
    int power_cuts = 0;
    int disk_faults = 0;
    bool fault_outlasts = false;  // the last disk fault lasts for ever: the node never heals
    int strangers = 0;
    bool sysop_mends = true;
    int clock_steps = 0;
    int serial_file = 0;  // 0 none, 1 near the top of its range, 2 garbage
    // The work directories on a file system of their own: forcing the netmail directory's
    // file system to disk does not force the ledgers, the journal and the serial files.
    bool work_apart = false;
    bool write_fails = false;  // one of the robot's writes, any of them, fails once
};

class World {
  public:
    explicit World(uint64_t seed)
        : seed_(seed),
          rng_(seed),
          later_rng_(seed ^ 0x5851f42d4c957f2dull),
          side_(seed ^ 0xc0f1c0f1c0f1c0f1ull),
          sched_(rng_),
          clock_(sched_, 0),
          sim_(sched_, rng_, clock_),
          w_() {}

    SimResult run(bool detail);

  private:
    MemoryFileSystem& disk() { return sim_.disk(); }
    void draw();
    void set_up();
    void cron();
    void tosser();
    void editor(int request);
    void clock_steps();
    void strangers();
    void disk_faults();
    void power_failures();
    void quiet();
    void start_run(int robot, const std::vector<std::string>& args);
    void robot_run(int robot, const std::vector<std::string>& args, bool faults);
    void tosser_round();
    bool deliver(Process& p, platform::FileSystem& fs, const Request& r, long& highest);
    void confirmation_request_reached(const std::string& reply);
    std::vector<std::string> pick_args(int robot);
    Process::CallOfKind call_of_kind();
    void fault(const std::string& f) { promises().fault(f); }
    Promises& promises() { return *promises_ptr_; }
    uint64_t snapshot_digest();
    std::string describe_node();

    uint64_t seed_;
    SimRandom rng_;
    // The choices added after seeds were first recorded come from a stream of their own, so
    // that a seed that does not take them runs as it did.
    SimRandom later_rng_;
    SimRandom side_;  // what only the confirmations of ENQUIRE elections draw
    // The robots' confirmation codes: drawn from the seed, not the kernel.
    struct SeededCodes final : platform::RandomSource {
        explicit SeededCodes(uint64_t seed) : rng(seed) {}
        platform::Status fill(void* buf, size_t n) override {
            auto* b = static_cast<unsigned char*>(buf);
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(rng.next());
            return {};
        }
        SimRandom rng;
    } codes_{seed_ ^ 0x5eedc0de5eedc0deull};
    Scheduler sched_;
    SimClock clock_;
    SimDisk sim_;
    Workload w_;
    std::unique_ptr<Promises> promises_ptr_;  // made once the workload is drawn
    Params p_;
    int64_t work_end_ = 0;
    bool quiet_ = false;
    int active_runs_ = 0;
    int editors_active_ = 0;
    // Editors between their two pieces, by request, with when the first was written.
    std::map<int, int64_t> pausing_;
    // A first piece that is old by the clock may be answered alone, before its editor wakes.
    void old_pieces() {
        for (const auto& [id, first] : pausing_) {
            if (clock_.wall_ms() - first > 4000) promises().allow_partial(id);
        }
    }
    int runs_started_ = 0;
    std::vector<std::pair<int, int64_t>> cut_plan_;  // run number, its call
    std::vector<const Request*> mailbag_;            // requests for the tosser, by arrival
    size_t tossed_ = 0;
    // Confirmations whose voters have their codes, not tossed yet; and whether the tosser
    // takes them all now (the night before the node goes quiet) and no voter answers after.
    std::vector<int> confirmations_;
    bool confirm_all_ = false, confirm_closed_ = false;
    std::vector<std::string> strangers_;
    std::string summary_;
};

std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

void World::draw() {
    p_.two_robots = rng_.chance(0.3);
    p_.shared_work = p_.two_robots && rng_.chance(0.4);
    p_.tosser_locked = rng_.chance(0.85);
    const double switches[] = {0.02, 0.1, 0.3, 0.7};
    p_.switch_chance = switches[rng_.below(4)];
    const double kills[] = {0, 0.1, 0.3, 0.6};
    p_.kill_chance = kills[rng_.below(4)];
    p_.overlap = rng_.chance(0.4) ? 0.4 : 0;
    p_.power_cuts = rng_.chance(0.3) ? static_cast<int>(rng_.range(1, 2)) : 0;
    p_.disk_faults = rng_.chance(0.45) ? static_cast<int>(rng_.range(1, 3)) : 0;
    p_.fault_outlasts = p_.disk_faults > 0 && rng_.chance(0.15);
    p_.strangers = rng_.chance(0.2) ? static_cast<int>(rng_.range(1, 2)) : 0;
    p_.sysop_mends = rng_.chance(0.7);
    p_.clock_steps = rng_.chance(0.5) ? static_cast<int>(rng_.range(1, 3)) : 0;
    p_.serial_file = rng_.chance(0.2) ? static_cast<int>(rng_.range(1, 2)) : 0;
    p_.work_apart = later_rng_.chance(0.35);
    p_.write_fails = later_rng_.chance(0.25);
    w_ = make_workload(rng_, side_, p_.two_robots, p_.shared_work);
    clock_.set_start(w_.start);
    promises_ptr_ = std::make_unique<Promises>(w_, sim_.disk());
    int64_t span = 0;
    for (const Request& r : w_.requests) span = std::max(span, r.arrive_ms);
    work_end_ = span + rng_.range(2, 10) * MINUTE;
    for (int i = 0; i < p_.power_cuts; ++i) {
        if (rng_.chance(0.7))
            cut_plan_.push_back({static_cast<int>(rng_.below(16)),
                                 rng_.chance(0.5) ? rng_.range(1, 80) : rng_.range(1, 600)});
    }
    sched_.set_switch_chance(p_.switch_chance);
    summary_ = sformat(
        "robots %zu%s, tosser %s, %zu requests, switch %.2f, kills %.1f, overlap %.1f, power "
        "cuts %d, disk faults %d%s%s, strangers %d%s, clock steps %d, serial file %d%s",
        w_.robots.size(), p_.shared_work ? " (one work directory)" : "",
        p_.tosser_locked ? "locked" : "unlocked", w_.requests.size(), p_.switch_chance,
        p_.kill_chance, p_.overlap, p_.power_cuts, p_.disk_faults,
        p_.fault_outlasts ? " (one for ever)" : "", p_.write_fails ? " and a write" : "",
        p_.strangers, p_.strangers ? (p_.sysop_mends ? " mended" : " left") : "", p_.clock_steps,
        p_.serial_file, p_.work_apart ? ", work directories apart" : "");
}

void World::set_up() {
    MemoryFileSystem& d = disk();
    for (const char* dir : {"/node", "/node/fs", "/node/fs/netmail", "/node/fs/inbound",
                            "/node/fs/move", "/node/victim", "/node/attic"})
        d.make_dir(dir);
    d.make_dir("/node/fs/work", p_.work_apart);
    d.make_dir("/node/move2", true);
    d.make_dir("/node/ballots", true);
    d.put_file(VICTIM, "a stranger's file\n");
    for (const RobotModel& r : w_.robots) {
        d.make_dir(r.work.substr(0, r.work.size() - 1), p_.work_apart);
        if (p_.work_apart) d.make_dir(r.work + "lost+found");
        d.put_file(r.control, r.control_text(w_.day_end));
        for (const ElectionModel& e : r.elections) {
            if (e.ledger.empty()) continue;
            std::string text;
            for (const std::string& l : e.ledger) text += l + "\r\n";
            d.put_file(r.work + e.name + ".VOT", text);
        }
    }
    // A serial file near the top of its range, or damaged: the robot uses the serials left and
    // then writes no message, saying so.
    if (p_.serial_file == 1) d.put_file("/node/fs/work/urnkeep.msgid", "fffffff0\r\n");
    if (p_.serial_file == 2)
        d.put_file("/node/fs/work/urnkeep.msgid",
                   "\x7f"
                   "ELF garbage\r\n");
    for (size_t r = 0; r < w_.robots.size(); ++r) {
        const int robot = static_cast<int>(r);
        if (w_.robots[r].work != w_.robots[0].work) continue;
        if (p_.serial_file == 1) promises().allow_refusal(robot, "the last MSGID serial");
        if (p_.serial_file == 2) promises().allow_refusal(robot, "hold no MSGID serial");
        // Two robots in one work directory: the one that came second is refused.
        if (p_.shared_work) promises().allow_refusal(robot, "run refused: the work directory");
    }
    for (const Request& r : w_.requests) {
        if (!r.editor && r.kind != RequestKind::CONFIRM) mailbag_.push_back(&r);
    }
    std::stable_sort(mailbag_.begin(), mailbag_.end(), [](const Request* a, const Request* b) {
        return a->arrive_ms < b->arrive_ms;
    });

    if (p_.write_fails) {
        // Counted over the robot's writes from the start, so that it may strike in the middle
        // of a row of them (the marks of a batch, its ledger lines).
        DiskFault f;
        f.ops = MemoryFileSystem::WRITE;
        f.error = later_rng_.chance(0.5) ? EIO : ENOSPC;
        f.pass = later_rng_.range(0, 600);
        sim_.add_fault(f);
    }
    sim_.on_named = [this](Process&, const std::string& to) {
        old_pieces();
        promises().named(to);
    };
    sim_.on_boot = [this] {
        // What an editor had written of its second piece may be gone: the first is what the
        // next scan may answer.
        for (const auto& [id, first] : pausing_) promises().allow_partial(id);
        promises().set_power_failures(sim_.power_cuts());
        promises().booted();
        promises().census(false, "after power failure " + std::to_string(sim_.power_cuts()));
    };
    sim_.on_fault = [this](const std::string& f) { fault(f); };
}

std::vector<std::string> World::pick_args(int robot) {
    const RobotModel& r = w_.robots[static_cast<size_t>(robot)];
    std::vector<std::string> over, all;
    for (const ElectionModel& e : r.elections) {
        all.push_back(e.name);
        if (e.period == Period::PAST || e.period == Period::CLOSING) over.push_back(e.name);
    }
    const std::string e = rng_.chance(0.6) ? rng_.pick(over) : rng_.pick(all);
    const uint64_t what = rng_.below(21);
    if (what == 20) return {"--check"};
    if (what < 13) return {"-scan"};
    if (what < 17) return {"-r", e};
    return {"-scan", "-r", e};
}

Process::CallOfKind World::call_of_kind() {
    Process::CallOfKind c;
    const bool soon = later_rng_.chance(0.5);
    if (later_rng_.chance(0.5)) {
        c.ops = MemoryFileSystem::CREATE | MemoryFileSystem::WRITE | MemoryFileSystem::SYNC |
                MemoryFileSystem::SYNC_DIR | MemoryFileSystem::RENAME | MemoryFileSystem::REMOVE |
                MemoryFileSystem::TRUNCATE | MemoryFileSystem::SET_TIME;
        c.at = soon ? later_rng_.range(1, 40) : later_rng_.range(1, 400);
    } else {
        c.ops = MemoryFileSystem::RENAME;
        c.at = soon ? later_rng_.range(1, 8) : later_rng_.range(1, 60);
    }
    return c;
}

void World::start_run(int robot, const std::vector<std::string>& args) {
    std::string name = w_.robots[static_cast<size_t>(robot)].name + " " + args[0];
    sched_.spawn(
        name, [this, robot, args] { robot_run(robot, args, true); }, sched_.now());
}

void World::robot_run(int robot, const std::vector<std::string>& args, bool faults) {
    const RobotModel& r = w_.robots[static_cast<size_t>(robot)];
    ++active_runs_;
    const int number = runs_started_++;
    std::string name = sformat("run %d of %s:", number, r.name.c_str());
    for (const std::string& a : args) name += " " + a;
    Process& p = sim_.new_process(name, true);
    p.read_only = args[0] == "--check";
    if (faults && !quiet_) {
        if (rng_.chance(p_.kill_chance))
            p.kill_at = rng_.chance(0.5) ? rng_.range(1, 60) : rng_.range(1, 700);
        // Most calls only look: half the kills, and half the power failures, fall instead
        // before a call that changes the disk, or before one that gives a file its name, where
        // a stopped run leaves the most to finish (between the names of a posting's two
        // packets, say, or after a batch's marks).
        if (p.kill_at && later_rng_.chance(0.5)) {
            p.kill_at = 0;
            p.killed_at = call_of_kind();
        }
        for (const auto& [run, call] : cut_plan_) {
            if (run != number) continue;
            p.cut_at = call;
            if (later_rng_.chance(0.5)) {
                p.cut_at = 0;
                p.cut_off_at = call_of_kind();
            }
        }
    }
    std::unique_ptr<platform::FileSystem> fs = sim_.view(p);
    platform::Env env{*fs, clock_, 0, p.name_tag, &codes_};
    std::vector<std::string> argv = {"urnkeep", "--config", r.control};
    argv.insert(argv.end(), args.begin(), args.end());
    run_main(env, argv);
    --active_runs_;
    old_pieces();
    promises().census(false, "after " + name + (p.dead ? " (killed)" : ""));
}

void World::cron() {
    while (!quiet_) {
        sched_.sleep_for(rng_.range(10, 240) * SECOND);
        if (quiet_ || sched_.now() >= work_end_) break;
        const int robot = p_.two_robots ? static_cast<int>(rng_.below(2)) : 0;
        start_run(robot, pick_args(robot));
        if (rng_.chance(p_.overlap)) {
            const int other = p_.two_robots ? static_cast<int>(rng_.below(2)) : 0;
            start_run(other, pick_args(other));
        }
    }
}

bool World::deliver(Process& p, platform::FileSystem& fs, const Request& r, long& highest) {
    // As crashmail does: the next number after the highest listed, looked at and, when free,
    // created, truncating whatever another program put there in the meantime.
    long n = highest + 1;
    std::string path;
    for (;;) {
        path = sformat("%s%ld.msg", NETMAIL, n);
        platform::Result<platform::FileInfo> st = fs.stat(path, false);
        if (p.dead) return false;
        if (st.ok()) {
            ++n;
            continue;
        }
        sched_.yield();
        platform::Result<platform::FileInfo> now = disk().stat(path, false);
        if (now.ok() && !now.value.regular()) {
            ++n;
            continue;
        }
        if (now.ok()) promises().clobbered(disk().file(path).value_or(""));
        break;
    }
    disk().put_file(path, "");
    sched_.yield();
    disk().put_file(path, r.bytes);
    promises().delivered(r.id, name_of(path), clock_.now() < w_.day_end);
    sim_.note("tosser delivered \"" + r.name + "\" as " + path);
    highest = n;
    return true;
}

void World::tosser_round() {
    Process& p = sim_.new_process("tosser", false);
    std::unique_ptr<platform::FileSystem> fs = sim_.view(p);
    platform::Fd lock = -1;
    struct Unlock {
        platform::FileSystem& fs;
        platform::Fd& fd;
        ~Unlock() {
            if (fd >= 0) (void)fs.close(fd);
        }
    } unlock{*fs, lock};
    if (p_.tosser_locked) {
        // flock(1) on the robot's lock file, waiting as long as it takes.
        platform::OpenFlags flags{
            .access = platform::Access::READ, .create = true, .non_blocking = true};
        platform::Result<platform::Fd> fd = fs->open(std::string(NETMAIL) + "urnkeep.lck", flags);
        if (!fd.ok()) return;
        lock = fd.value;
        if (!fs->lock(lock, platform::LockKind::EXCLUSIVE, std::chrono::milliseconds(NEVER)).ok())
            return;
    }
    // Toss: the netmail that has come in.
    platform::Result<std::vector<std::string>> listed = fs->list_regular_files(NETMAIL);
    if (p.dead || !listed.ok()) return;
    long highest = 0;
    for (const std::string& name : listed.value) {
        if (platform::is_short_name(name) && platform::wildcard_match("*.MSG", name))
            highest = std::max(highest, message_number(name));
    }
    while (tossed_ < mailbag_.size() && mailbag_[tossed_]->arrive_ms <= sched_.now()) {
        if (!deliver(p, *fs, *mailbag_[tossed_], highest)) return;
        ++tossed_;
    }
    for (size_t i = 0; i < confirmations_.size();) {
        const Request& c = w_.requests[static_cast<size_t>(confirmations_[i])];
        if (!confirm_all_ && c.arrive_ms > sched_.now()) {
            ++i;
            continue;
        }
        if (!deliver(p, *fs, c, highest)) return;
        confirmations_.erase(confirmations_.begin() + static_cast<long>(i));
    }
    // Scan: the robot's replies go out, marked Sent.
    listed = fs->list_regular_files(NETMAIL);
    if (p.dead || !listed.ok()) return;
    for (const std::string& name : listed.value) {
        if (!platform::wildcard_match("*.MSG", name)) continue;
        const std::string path = std::string(NETMAIL) + name;
        platform::Result<platform::FileInfo> st = fs->stat(path, false);
        if (p.dead) return;
        std::optional<std::string> b = disk().file(path);
        if (!st.ok() || !st.value.regular() || !b || b->size() < MSG_HEADER_SIZE) continue;
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(b->data()));
        if (header_text(h.fromUserName, sizeof h.fromUserName) != "urnkeep v1.23") continue;
        if ((h.Attribute & ATTR_SENT) || !(h.Attribute & ATTR_LOCAL)) continue;
        if (!msgid_of(*b).empty() && b->back() == '\0') {
            promises().exported(*b);
            sim_.note("tosser exported " + path + " to \"" + header_text(h.toUserName, 36) + "\"");
            confirmation_request_reached(*b);
            h.Attribute |= ATTR_SENT;
            auto bytes = encode_header(h);
            std::string marked = *b;
            marked.replace(0, MSG_HEADER_SIZE, std::string(bytes.begin(), bytes.end()));
            disk().put_file(path, marked);
        }
    }
    // Toss the robot's packets into the areas.
    listed = fs->list_regular_files(INBOUND);
    if (p.dead || !listed.ok()) return;
    for (const std::string& name : listed.value) {
        if (!platform::is_short_name(name) || !platform::wildcard_match("*.PKT", name)) continue;
        const std::string path = std::string(INBOUND) + name;
        std::optional<std::string> b = disk().file(path);
        if (!b) continue;
        promises().tossed(*b);
        sim_.note("tosser tossed " + path);
        (void)fs->remove(path);
        if (p.dead) return;
    }
}

void World::confirmation_request_reached(const std::string& reply) {
    const std::string code = enquiry_code(reply);
    if (code.empty() || confirm_closed_) return;
    const std::string to = header_text(reply.data() + 36, 36);
    for (Request& c : w_.requests) {
        if (c.kind != RequestKind::CONFIRM || c.arrive_ms >= 0) continue;
        const Request& ballot = w_.requests[static_cast<size_t>(c.confirms)];
        if (ballot.name != to) continue;
        // The voter answers in a minute or two, or much later (past the last voting day of an
        // election that closes), or the next morning; with the code or with one of its own.
        const uint64_t when = side_.below(10);
        c.arrive_ms = sched_.now() + (when < 7   ? side_.range(30, 300) * SECOND
                                      : when < 9 ? side_.range(10, 40) * MINUTE
                                                 : 24 * 60 * MINUTE);
        std::string typed = code;
        if (!c.right_code) {
            static const char symbols[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
            for (char& ch : typed) {
                if (ch != '-') ch = symbols[side_.below(32)];
            }
        } else if (side_.chance(0.3)) {
            // Typed back in lower case, without the hyphens.
            typed.clear();
            for (char ch : code) {
                if (ch != '-') typed += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            }
        }
        c.bytes = confirmation_bytes(w_, c, typed);
        confirmations_.push_back(c.id);
        sim_.note("\"" + c.name + "\" answers the confirmation request to \"" + to + "\"" +
                  (c.right_code ? "" : " with a wrong code"));
    }
}

void World::tosser() {
    while (!quiet_) {
        sched_.sleep_for(rng_.range(15, 150) * SECOND);
        if (quiet_) break;
        tosser_round();
    }
}

void World::editor(int id) {
    const Request& r = w_.requests[static_cast<size_t>(id)];
    ++editors_active_;
    Process& p = sim_.new_process("editor", false);
    std::unique_ptr<platform::FileSystem> fs = sim_.view(p);
    auto done = [&] { --editors_active_; };
    platform::Result<std::vector<std::string>> listed = fs->list_regular_files(NETMAIL);
    if (!listed.ok()) return done();
    long n = 0;
    for (const std::string& name : listed.value) {
        if (platform::wildcard_match("*.MSG", name)) n = std::max(n, message_number(name));
    }
    std::string path;
    for (int tries = 0;; ++tries) {
        path = sformat("%s%ld.MSG", NETMAIL, ++n);
        platform::Result<platform::Fd> fd = fs->open(path, platform::CREATE_EXCLUSIVE);
        if (fd.ok()) {
            (void)fs->close(fd.value);
            // Its name made durable, so that what the editor wrote is the node's for good.
            (void)fs->sync_dir(NETMAIL);
            break;
        }
        if (fd.status.code != EEXIST || tries > 50) return done();
    }
    if (p.dead) return done();
    // The tosser without the lock may have taken the same number in the meantime.
    if (disk().file(path).value_or("x") != "") return done();
    disk().put_file(path, r.bytes.substr(0, r.piece));
    promises().delivered(r.id, name_of(path), clock_.now() < w_.day_end);
    sim_.note("editor wrote the first piece of \"" + r.name + "\" as " + path);
    const int64_t first = clock_.wall_ms();
    pausing_[r.id] = first;
    sched_.sleep_for(rng_.range(300, 3000));
    pausing_.erase(r.id);
    // The scan may take a message for whole once its file is five seconds old by the clock:
    // if the clock jumped, or the power went, the first piece may be all that is answered.
    if (p.dead || clock_.wall_ms() - first > 4000) promises().allow_partial(r.id);
    if (p.dead) {
        if (r.piece < MSG_HEADER_SIZE) promises().never_a_message(r.id);
        return done();
    }
    platform::Result<platform::FileInfo> st = fs->stat(path, false);
    std::optional<std::string> now = disk().file(path);
    // Only onto its own first piece (which the scan may have marked received meanwhile).
    auto own = [&](const std::string& b) {
        if (b.size() != r.piece) return false;
        std::string mine = r.bytes.substr(0, r.piece), there = b;
        if (there.size() >= MSG_HEADER_SIZE) mine[186] = mine[187] = there[186] = there[187] = 0;
        return mine == there;
    };
    if (!p.dead && st.ok() && st.value.regular() && now && own(*now))
        disk().put_file(path, *now + r.bytes.substr(r.piece));
    done();
}

void World::clock_steps() {
    std::vector<int64_t> at;
    for (int i = 0; i < p_.clock_steps; ++i) at.push_back(rng_.range(0, work_end_));
    std::sort(at.begin(), at.end());
    const int64_t day_end_ms = static_cast<int64_t>(w_.day_end) * 1000;
    for (int64_t t : at) {
        sched_.sleep_until(t);
        if (rng_.chance(0.5)) {
            clock_.step(rng_.range(SECOND, 120 * MINUTE));
            // A first piece looks old enough at once: a scan may answer it before the editor
            // writes the rest.
            for (const auto& [id, first] : pausing_) promises().allow_partial(id);
        } else {
            // Back, but never back over a midnight the clock has passed: a day once over
            // stays over.
            int64_t back = rng_.range(SECOND, 60 * MINUTE);
            if (clock_.wall_ms() >= day_end_ms)
                back = std::min(back, clock_.wall_ms() - day_end_ms);
            clock_.step(-back);
        }
    }
}

void World::strangers() {
    for (int i = 0; i < p_.strangers; ++i) {
        sched_.sleep_until(rng_.range(0, work_end_));
        const std::string work = w_.robots[0].work;
        long highest = 0;
        for (const std::string& name : disk().names(NETMAIL)) {
            if (platform::wildcard_match("*.MSG", name))
                highest = std::max(highest, message_number(name));
        }
        const std::vector<std::string> targets = {
            std::string(NETMAIL) + "urnkeep.tim",
            work + "urnkeep.jnl",
            work + "urnkeep.msgid",
            work + "ELECT1.RES",
            work + "CLOSING.QUO",
            work + "PAST.FLG",
            work + "urnkeep.lck",
            std::string(NETMAIL) + "urnkeep.lck",
            work + "ELECT1.VOT",
            sformat("%s%08ld.PKT", INBOUND, static_cast<long>(rng_.below(3))),
            sformat("%s%ld.msg", NETMAIL, highest + 1),
            sformat("%s%ld.MSG", NETMAIL, highest + 2)};
        const std::string path = rng_.pick(targets);
        if (disk().stat(path, false).ok()) continue;  // a stranger does not destroy files
        switch (rng_.below(4)) {
            case 0:
                disk().make_symlink(path, VICTIM);
                break;
            case 1:
                disk().make_symlink(path, work + "ELECT1.VOT");
                break;
            case 2:
                disk().make_fifo(path);
                break;
            default:
                disk().make_dir(path);
                break;
        }
        sim_.note("a stranger made " + path);
        strangers_.push_back(path);
        promises().stranger(path, true);
    }
}

void World::disk_faults() {
    for (int i = 0; i < p_.disk_faults; ++i) {
        sched_.sleep_until(rng_.range(0, work_end_));
        if (quiet_) return;
        DiskFault f;
        f.from_call = sim_.robot_calls() + rng_.range(0, 400);
        const int64_t lasting = sched_.now() + rng_.range(SECOND, 10 * MINUTE);
        switch (rng_.below(7)) {
            case 0: {  // the disk fills up, and is emptied again later
                sim_.set_room(static_cast<size_t>(rng_.range(0, 30000)));
                sched_.sleep_until(lasting);
                if (!quiet_) sim_.set_room(std::nullopt);
                continue;
            }
            case 1:
                f.ops =
                    MemoryFileSystem::WRITE | MemoryFileSystem::CREATE | MemoryFileSystem::RENAME;
                f.until_ms = lasting;
                break;
            case 2:
                f.ops = MemoryFileSystem::WRITE;
                // The first write after a stretch of reads is mostly a journal entry's: half
                // these faults let a few writes go first, and strike in a row of writes (the
                // marks of a batch, say).
                if (later_rng_.chance(0.5)) f.pass = later_rng_.range(1, 80);
                break;
            case 3:
                f.ops = MemoryFileSystem::ANY;
                f.error = EIO;
                break;
            case 4:
                f.ops = MemoryFileSystem::ANY;
                f.error = EIO;
                f.until_ms = sched_.now() + rng_.range(500, 30 * SECOND);
                f.path = rng_.pick(std::vector<std::string>{NETMAIL, w_.robots[0].work, INBOUND});
                break;
            case 5:
                f.ops = MemoryFileSystem::SYNC | MemoryFileSystem::SYNC_DIR;
                f.error = EIO;
                break;
            default:  // a read of a ledger fails, once
                f.ops = MemoryFileSystem::READ;
                f.error = EIO;
                f.path = ".VOT";
                f.from_call = 0;
                break;
        }
        if (p_.fault_outlasts && i + 1 == p_.disk_faults) {
            // A file the robot cannot do without fails from now on, also once the node is
            // quiet: the runs must say why they cannot do their work.
            const std::string work = w_.robots[0].work;
            f.ops = MemoryFileSystem::ANY;
            f.error = rng_.chance(0.5) ? EIO : ENOSPC;
            f.until_ms = NEVER;
            f.path = rng_.pick(std::vector<std::string>{
                work + "urnkeep.jnl", work + "urnkeep.msgid", work + "ELECT1.VOT", INBOUND});
            promises().fault_outlasts(f.path);
        }
        sim_.add_fault(f);
    }
}

void World::power_failures() {
    const int idle = p_.power_cuts - static_cast<int>(cut_plan_.size());
    for (int i = 0; i < idle; ++i) {
        sched_.sleep_until(rng_.range(0, work_end_));
        if (quiet_) return;
        sim_.cut_power_now();
    }
}

void World::quiet() {
    sched_.sleep_until(work_end_);
    quiet_ = true;
    // Every run in progress ends, and every editor.
    while (active_runs_ > 0 || editors_active_ > 0) sched_.sleep_for(5 * SECOND);
    sim_.clear_faults();
    if (p_.sysop_mends) {
        for (size_t i = 0; i < strangers_.size(); ++i) {
            // A rename may have put a file of the robot's in the stranger's place: that stays.
            platform::Result<platform::FileInfo> st = disk().stat(strangers_[i], false);
            if (!st.ok() || !st.value.regular()) {
                const std::string& path = strangers_[i];
                platform::Status s = disk().rename(path, "/node/attic/" + std::to_string(i),
                                                   platform::RenameMode::NO_REPLACE);
                // A work directory that is a file system of its own: into its lost+found.
                if (s.code == EXDEV)
                    (void)disk().rename(
                        path,
                        path.substr(0, path.rfind('/') + 1) + "lost+found/" + std::to_string(i),
                        platform::RenameMode::NO_REPLACE);
            }
            promises().stranger(strangers_[i], false);
        }
    }
    // The next day at noon (UTC): CLOSING is over, OPENING open.
    const int64_t noon = (static_cast<int64_t>(w_.day_end) + 12 * 3600) * 1000;
    if (clock_.wall_ms() < noon) clock_.step(noon - clock_.wall_ms());
    // What the voters sent overnight comes in now; no voter answers a request after that.
    confirm_all_ = confirm_closed_ = true;
    tosser_round();
    sched_.sleep_for(10 * SECOND);
    promises().quiet_begins();
    // A message that a run changed a moment ago and that holds no NUL (a mark a recovery took
    // off) waits five seconds for the next scan: the last runs leave it the time.
    for (int round = 0; round < 2; ++round) {
        for (size_t r = 0; r < w_.robots.size(); ++r)
            robot_run(static_cast<int>(r), {"-scan"}, false);
        sched_.sleep_for(6 * SECOND);
    }
    for (size_t r = 0; r < w_.robots.size(); ++r) {
        for (const ElectionModel& e : w_.robots[r].elections)
            robot_run(static_cast<int>(r), {"-r", e.name}, false);
    }
    sched_.sleep_for(6 * SECOND);
    for (size_t r = 0; r < w_.robots.size(); ++r) robot_run(static_cast<int>(r), {"-scan"}, false);
    tosser_round();
    promises().census(true, "when the node is quiet");
}

// Calls `each` for every entry under /node, depth first, with its status.
template <typename Each>
void walk_node(MemoryFileSystem& disk, Each each) {
    std::vector<std::string> dirs = {"/node"};
    while (!dirs.empty()) {
        std::string d = dirs.back();
        dirs.pop_back();
        for (const std::string& name : disk.names(d)) {
            std::string path = d + "/" + name;
            platform::Result<platform::FileInfo> st = disk.stat(path, false);
            if (st.ok() && st.value.kind == platform::FileKind::DIRECTORY) dirs.push_back(path);
            each(path, st);
        }
    }
}

uint64_t World::snapshot_digest() {
    uint64_t h = sim_.digest();
    walk_node(disk(), [&](const std::string& path, const platform::Result<platform::FileInfo>& st) {
        for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        if (st.ok() && st.value.kind == platform::FileKind::DIRECTORY) return;
        std::optional<std::string> b =
            st.ok() && st.value.regular() ? disk().file(path) : std::nullopt;
        for (char c : b.value_or("")) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = (h ^ static_cast<uint64_t>(st.value.mtime)) * 1099511628211ull;
    });
    return h;
}

std::string World::describe_node() {
    std::string out;
    for (const RobotModel& r : w_.robots)
        out += "---- " + r.log + "\n" + disk().file(r.log).value_or("");
    walk_node(disk(), [&](const std::string& path, const platform::Result<platform::FileInfo>& st) {
        if (st.ok() && st.value.kind == platform::FileKind::DIRECTORY) return;
        std::optional<std::string> b = disk().file(path);
        std::string what;
        const bool store = path.ends_with(".VOT") || path.ends_with(".PND");
        if (b && store && b->size() < 4096) {
            // A ledger or a pending store, line by line.
            what = ":\n" + *b;
            std::erase(what, '\r');
        } else if (b && b->size() >= MSG_HEADER_SIZE) {
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(b->data()));
            what = sformat(" from \"%s\" to \"%s\" subject \"%s\" attr %04x",
                           header_text(h.fromUserName, 36).c_str(),
                           header_text(h.toUserName, 36).c_str(),
                           header_text(h.subject, 72).c_str(), h.Attribute);
        }
        out += sformat("%s %lld bytes, mtime %lld%s\n", path.c_str(),
                       static_cast<long long>(st.value.size),
                       static_cast<long long>(st.value.mtime), what.c_str());
    });
    return out;
}

SimResult World::run(bool detail) {
    std::string trace;
    if (detail) sim_.keep_trace(&trace);
    draw();
    set_up();
    sched_.spawn("cron", [this] { cron(); });
    sched_.spawn("tosser", [this] { tosser(); });
    for (const Request& r : w_.requests) {
        if (r.editor)
            sched_.spawn(
                "editor", [this, id = r.id] { editor(id); }, r.arrive_ms);
    }
    sched_.spawn("clock", [this] { clock_steps(); });
    sched_.spawn("stranger", [this] { strangers(); });
    sched_.spawn("disk faults", [this] { disk_faults(); });
    sched_.spawn("power", [this] { power_failures(); });
    sched_.spawn("quiet", [this] { quiet(); });
    sched_.run();
    if (sched_.aborted()) fault("the simulation stopped: " + sched_.abort_reason());
    SimResult r;
    r.seed = seed_;
    r.faults = promises().faults();
    r.digest = snapshot_digest();
    r.summary = summary_;
    r.stats = sformat("%d runs, %d killed, %d power failures, %lld robot calls, %lld switches; ",
                      runs_started_, sim_.kills(), sim_.power_cuts(),
                      static_cast<long long>(sim_.robot_calls()),
                      static_cast<long long>(sched_.switches())) +
              promises().stats();
    if (detail) r.detail = trace + describe_node();
    return r;
}

SimResult simulate(uint64_t seed, bool detail) {
    // The node's zone has summer time, and nothing of the environment of the process that runs
    // the simulation may reach the robot's runs.
    test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    test::ScopedEnv wait("URNKEEP_LOCK_WAIT", nullptr);
    test::ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    World world(seed);
    return world.run(detail);
}

std::vector<uint64_t> read_seed_file(const char* path, bool* read) {
    std::vector<uint64_t> seeds;
    std::FILE* f = std::fopen(path, "r");
    if (read) *read = f != nullptr;
    if (!f) return seeds;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(line, &end, 10);
        if (end != line) seeds.push_back(v);
    }
    std::fclose(f);
    return seeds;
}

std::string reproduce_command(uint64_t seed) {
    return sformat("make sim SEED=%llu", static_cast<unsigned long long>(seed));
}

}  // namespace urnkeep::sim

// The scan on the kernel's disk (a temporary directory) and on the disk in memory: which messages
// it opens is decided by what the listing of the file system in place says of them, so every
// rule is tried on both.
#include "msgbase/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/run_state.h"
#include "msgbase/scan_stamp.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Messages are written as designated initializers that name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace urnkeep {
namespace {

using platform::FileSystem;
using platform::MemoryFileSystem;
using test::TestMessage;

const std::string ROBOT = "2:280/1.0";

// A netmail directory on either disk, with the scan's configuration pointing at it.
class ScanTest : public ::testing::TestWithParam<bool> {
  protected:
    bool memory() const { return GetParam(); }

    void SetUp() override {
        if (memory()) {
            disk_.emplace(clock_);
            env_.emplace(platform::Env{*disk_, clock_});
            disk_->make_dir("/node");
            disk_->make_dir("/node/netmail");
            root_ = "/node";
        } else {
            system_.emplace();
            dir_.emplace();
            dir_->mkdir("netmail");
            root_ = dir_->path();
        }
        new_run();
    }

    platform::Env& env() { return memory() ? *env_ : system_->env; }
    FileSystem& f() { return env().fs; }
    // A run of its own, as each run of the program has: what the last one listed and learnt
    // is gone, the files it left stay.
    void new_run() {
        std::optional<Config> old;
        if (run_) old = run_->config;
        run_.reset();
        run_ = std::make_unique<RunContext>(env());
        if (old) {
            run_->config = *old;
            if (old->log_path) {
                ASSERT_TRUE(open_log_at(run_->log, *old->log_path).ok());
            }
        } else {
            cfg().netmail_dir = root_ + "/netmail\\";
            cfg().my_address = NodeAddress{2, 280, 1, 0};
        }
    }
    RunContext& run() { return *run_; }
    Config& cfg() { return run_->config; }
    RunState& state() { return run_->state; }
    std::string path(const std::string& name) const { return root_ + "/netmail/" + name; }
    // The time of the file system's clock.
    std::time_t now() { return memory() ? clock_.now() : std::time(nullptr); }

    void write(const std::string& name, const std::string& bytes, std::time_t mtime = 0) {
        platform::Result<platform::FileHandle> h =
            platform::open_file(f(), path(name), platform::WRITE_NEW_OR_EMPTY);
        ASSERT_TRUE(h.ok()) << name;
        ASSERT_TRUE(f().write(h.value.fd(), bytes.data(), bytes.size()).ok());
        ASSERT_TRUE(h.value.close().ok());
        if (mtime) set_time(name, mtime);
    }
    void put(const std::string& name, const TestMessage& m, std::time_t mtime = 0) {
        write(name, m.bytes(), mtime);
    }
    // Writes `bytes` over the start of a file and gives it back the time it had: the file is
    // as the listing will find it, whatever it now holds.
    void overwrite_keeping_time(const std::string& name, const std::string& bytes) {
        std::time_t t = info(name).mtime;
        platform::Result<platform::FileHandle> h =
            platform::open_file(f(), path(name), platform::UPDATE_IN_PLACE);
        ASSERT_TRUE(h.ok()) << name;
        ASSERT_TRUE(f().pwrite(h.value.fd(), bytes.data(), bytes.size(), 0).ok());
        ASSERT_TRUE(h.value.close().ok());
        set_time(name, t);
    }
    void set_time(const std::string& name, std::time_t t) {
        ASSERT_TRUE(f().set_mtime(path(name), t, false).ok()) << name;
    }
    platform::FileInfo info(const std::string& name) { return f().stat(path(name), false).value; }
    bool exists(const std::string& name) { return platform::exists(f(), path(name)); }
    std::string read_at(const std::string& p) {
        platform::Result<platform::FileHandle> h = platform::open_file(f(), p, platform::READ_ONLY);
        if (!h.ok()) return "";
        std::string out(static_cast<size_t>(f().fstat(h.value.fd()).value.size), '\0');
        out.resize(f().pread(h.value.fd(), out.data(), out.size(), 0).value);
        return out;
    }
    std::string read(const std::string& name) { return read_at(path(name)); }
    void remove(const std::string& name) { ASSERT_TRUE(f().remove(path(name)).ok()) << name; }
    void make_fifo(const std::string& name) {
        if (memory()) return disk_->make_fifo(path(name));
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0);
    }
    void make_symlink(const std::string& name, const std::string& target) {
        if (memory()) return disk_->make_symlink(path(name), target);
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0);
    }
    void make_dir(const std::string& name) {
        if (memory()) return disk_->make_dir(path(name));
        ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0);
    }

    // Lists the netmail directory as the control file reader does, `shift` seconds from now
    // (before now when negative) by both clocks: a later listing finds what was written now
    // settled, as a scan some minutes later does.
    void list(std::time_t shift = 0) {
        new_run();
        state().netmail_list = build_msg_list(env(), *cfg().netmail_dir + "*.MSG");
        state().netmail_list->listed_at += shift;
        state().netmail_list->files_listed_at += shift;
        state().netmail_count = msg_list_count(*state().netmail_list);
    }
    // Runs the scan with a handler that records the names it is given and answers `result`;
    // with `mark`, a message it handles is marked received, as the real handler does.
    int scan(RequestOutcome result = RequestOutcome::HANDLED, bool mark = false) {
        handled.clear();
        return scan_netmail(run(),
                            [this, result, mark](OpenMessage& m) {
                                const std::string& p = m.path;
                                handled.push_back(p.substr(p.find_last_of("\\/") + 1));
                                if (mark && result == RequestOutcome::HANDLED) {
                                    char attr[2] = {static_cast<char>(m.bytes[186] | ATTR_RECD),
                                                    m.bytes[187]};
                                    EXPECT_TRUE(m.file.write_at(186, attr, 2).ok());
                                }
                                return result;
                            })
            .handled;
    }
    // Lists and scans `shift` seconds from now, marking what it handles.
    std::vector<std::string> scan_later(std::time_t shift) {
        list(shift);
        scan(RequestOutcome::HANDLED, true);
        return handled;
    }

    std::time_t stamp_time() {
        platform::Result<platform::FileInfo> st = f().stat(path("urnkeep.tim"), false);
        return st.ok() ? st.value.mtime : -1;
    }
    std::optional<SeenFiles> record(const std::string& robot = ROBOT) {
        std::optional<ScanStamp> s = parse_scan_stamp(read("urnkeep.tim"));
        if (!s) return std::nullopt;
        return seen_files_of(*s, robot);
    }
    bool recorded(const std::string& name) {
        std::optional<SeenFiles> r = record();
        platform::FileInfo i = info(name);
        return r && seen_before(*r, platform::ListedFile{name, i.inode, i.mtime, true});
    }
    std::string log_path() const { return root_ + "/urnkeep.log"; }
    void open_log() {
        cfg().log_path = log_path();
        ASSERT_TRUE(open_log_at(run().log, log_path()).ok());
    }
    std::string log() {
        close_log(run().log);
        return read_at(log_path());
    }

    test::ScopedEnv tz{"TZ", "UTC0"};
    test::ScopedEnv clock_env{"URNKEEP_CLOCK", nullptr};
    std::optional<test::TempDir> dir_;
    platform::ManualClock clock_{test::utc_seconds(2026, 12, 24, 9)};
    std::optional<MemoryFileSystem> disk_;
    std::optional<platform::Env> env_;
    std::optional<platform::SystemEnv> system_;
    std::unique_ptr<RunContext> run_;
    std::string root_;
    std::vector<std::string> handled;
};

TEST_P(ScanTest, HeaderFiltersWithoutStamp) {
    struct Case {
        const char* name;
        bool taken;
        TestMessage m;
    } cases[] = {
        {"1.MSG", true, {}},
        {"2.MSG", true, {.to = " URNKEEP"}},
        {"3.MSG", true, {.to = "\turnkeep robot"}},  // letters after the seven are not looked at
        {"4.MSG", false, {.to = "urnkee"}},
        {"5.MSG", false, {.to = "Sysop"}},
        {"6.MSG", false, {.attr = ATTR_RECD}},
        {"7.MSG", false, {.attr = ATTR_SENT | ATTR_PRIVATE}},
        {"8.MSG", false, {.dest_node = 2}},
        {"9.MSG", false, {.dest_net = 281}},
        {"10.msg", true, {.dest_zone = 3, .dest_point = 7}},  // zone and point are not compared
        {"11.MSG", true, {.to = std::string(40, 'U').replace(0, 7, "urnkeep")}},  // no NUL
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        put(c.name, c.m, now() - 600);
        if (c.taken) want.push_back(c.name);
    }
    write("12.MSG", TestMessage{}.bytes().substr(0, 189));  // shorter than a header
    write("13.MSG", "");
    list();

    EXPECT_EQ(scan(), static_cast<int>(want.size()));
    EXPECT_EQ(handled, want);
    // No stamp: every message was taken whatever its time, and that holds for the whole run;
    // what the control file said stays as it said it.
    EXPECT_TRUE(state().scan_all);
    EXPECT_EQ(cfg().flags, 0);
    EXPECT_TRUE(record());
    EXPECT_EQ(stamp_time(), state().netmail_list->listed_at - 2);
    // What was passed over is left as it was.
    EXPECT_EQ(read("6.MSG"), cases[5].m.bytes());
    EXPECT_EQ(read("12.MSG").size(), 189u);
}

TEST_P(ScanTest, CountsOnlyWhatTheHandlerTook) {
    put("1.MSG", {});
    put("2.MSG", {});
    list();
    EXPECT_EQ(scan(RequestOutcome::PASSED_OVER), 0);
    EXPECT_EQ(handled.size(), 2u);
}

TEST_P(ScanTest, TosserMessagesCarrySent) {
    // Crashmail marks every message it tosses Sent; such a message is not a request.
    write("2.msg", test::fixture("crashmail/2.msg"));
    std::string cleared = test::fixture("crashmail/3.msg");
    cleared[186] = 0x01;  // Private only
    write("3.msg", cleared);
    list();
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"3.msg"});
}

TEST_P(ScanTest, AMessageTheLastScanJudgedIsNeverOpenedAgain) {
    const std::time_t hour_ago = now() - 3600;
    put("1.MSG", {}, hour_ago);
    put("2.MSG", {.to = "Sysop"}, hour_ago);
    put("3.MSG", {.attr = ATTR_RECD}, hour_ago);
    write("4.MSG", "short", hour_ago);
    EXPECT_EQ(scan_later(0), std::vector<std::string>{"1.MSG"});
    // 1.MSG was marked just now: the next scan finds it changed, looks at it once more and
    // finds the mark.
    EXPECT_TRUE(recorded("2.MSG") && recorded("3.MSG") && recorded("4.MSG"));
    EXPECT_FALSE(recorded("1.MSG"));
    EXPECT_TRUE(scan_later(60).empty());
    EXPECT_TRUE(recorded("1.MSG"));

    // Each of them now holds a request, and the listing finds each as the record has it (its
    // inode, its time): a scan that opened any of them would hand it on.
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG"})
        overwrite_keeping_time(n, TestMessage{}.bytes());
    overwrite_keeping_time("4.MSG", TestMessage{}.bytes());
    EXPECT_TRUE(scan_later(120).empty());
    EXPECT_FALSE(state().scan_all);
    EXPECT_EQ(stamp_time(), state().netmail_list->listed_at - 2);
}

TEST_P(ScanTest, WhatTheRecordDoesNotHoldAsItIsNowIsLookedAt) {
    const std::time_t hour_ago = now() - 3600;
    const TestMessage request{};
    const TestMessage sysop{.to = "Sysop"};
    struct Case {
        const char* name;
        bool looked_at;
        std::function<void()> change;
    } cases[] = {
        {"1.MSG", false, [&] { overwrite_keeping_time("1.MSG", request.bytes()); }},
        {"2.MSG", true, [&] { put("2.MSG", request); }},  // changed in place
        // Changed while the clock stood two hours back: an older time than the record's.
        {"3.MSG", true, [&] { put("3.MSG", request, hour_ago - 3600); }},
        // Another file put in its place by a rename, with the old file's time.
        {"4.MSG", true,
         [&] {
             put("new.tmp", request, hour_ago);
             ASSERT_TRUE(
                 f().rename(path("new.tmp"), path("4.MSG"), platform::RenameMode::REPLACE).ok());
         }},
        // Moved in from elsewhere with a time long before the last scan.
        {"5.MSG", true, [&] { put("5.MSG", request, hour_ago - 86400); }},
    };
    for (const Case& c : cases)
        if (std::string(c.name) != "5.MSG") put(c.name, sysop, hour_ago);
    // Written a moment before the listing, so that it may still change within its second: it
    // is judged, and left out of the record.
    put("6.MSG", sysop);
    list(1);
    EXPECT_EQ(scan(), 0);
    EXPECT_FALSE(recorded("6.MSG"));

    std::vector<std::string> want;
    for (const Case& c : cases) {
        c.change();
        if (c.looked_at) want.push_back(c.name);
    }
    overwrite_keeping_time("6.MSG", request.bytes());
    want.push_back("6.MSG");
    EXPECT_EQ(scan_later(60), want);
}

TEST_P(ScanTest, MessageArrivingAfterTheListingIsTakenNextTime) {
    put("1.MSG", {}, now() - 1800);
    list(-600);                     // the listing was taken ten minutes ago...
    put("2.MSG", {}, now() - 300);  // ...and this one came in after it, before the scan ran
    EXPECT_EQ(scan(RequestOutcome::HANDLED, true), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"1.MSG"});

    // The next run lists both; the handled one now carries Recd.
    EXPECT_EQ(scan_later(60), std::vector<std::string>{"2.MSG"});
}

TEST_P(ScanTest, StampKeepsItsRecordUntilEveryMessageHadItsTurn) {
    put("1.MSG", {.to = "Sysop"}, now() - 3600);
    scan_later(0);
    const std::string old_stamp = read("urnkeep.tim");
    const std::time_t old_time = stamp_time();
    put("2.MSG", {}, now() - 1800);
    put("3.MSG", {}, now() - 1800);
    list(60);
    // While the messages are handled the stamp is still the previous scan's, so a run stopped
    // now leaves the next scan the same record.
    std::vector<std::string> seen;
    EXPECT_EQ(scan_netmail(run(),
                           [&](OpenMessage&) {
                               seen.push_back(read("urnkeep.tim"));
                               EXPECT_EQ(stamp_time(), old_time);
                               return RequestOutcome::HANDLED;
                           })
                  .handled,
              2);
    EXPECT_EQ(seen, (std::vector<std::string>{old_stamp, old_stamp}));
    EXPECT_EQ(stamp_time(), state().netmail_list->listed_at - 2);
    EXPECT_NE(stamp_time(), old_time);
}

TEST_P(ScanTest, MessageLeftForLaterIsTriedAgainByTheNextScan) {
    put("1.MSG", {}, now() - 1800);
    put("2.MSG", {}, now() - 1800);
    put("3.MSG", {.to = "Sysop"}, now() - 1800);
    // The first piece of a request, just written: no NUL yet, so it may still be growing.
    TestMessage growing{.body = "YES !pw"};
    put("4.MSG", growing);
    list();
    // The handler could not answer 1.MSG (a full disk): not counted, and the next scan must
    // hand it on again, while 2.MSG, answered and marked, and 3.MSG, for someone else, are done.
    EXPECT_EQ(scan_netmail(run(),
                           [](OpenMessage& m) {
                               if (m.path.find("1.MSG") != std::string::npos)
                                   return RequestOutcome::LEFT_FOR_LATER;
                               char attr = static_cast<char>(m.bytes[186] | ATTR_RECD);
                               EXPECT_TRUE(m.file.write_at(186, &attr, 1).ok());
                               return RequestOutcome::HANDLED;
                           })
                  .handled,
              1);
    EXPECT_FALSE(recorded("1.MSG") || recorded("4.MSG"));
    EXPECT_TRUE(recorded("3.MSG"));

    growing.body += std::string("\r\0", 2);
    put("4.MSG", growing, now() - 10);
    EXPECT_EQ(scan_later(60), (std::vector<std::string>{"1.MSG", "4.MSG"}));
}

TEST_P(ScanTest, SecondScanOfARunFindsNothingAndLeavesTheStampToTheFirst) {
    put("1.MSG", {.to = "Sysop"}, now() - 600);
    put("2.MSG", {});
    list();
    EXPECT_EQ(scan(), 1);
    const std::string first = read("urnkeep.tim");
    EXPECT_EQ(scan(), 0);
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(read("urnkeep.tim"), first);
    EXPECT_TRUE(recorded("1.MSG"));
}

TEST_P(ScanTest, EmptyListing) {
    list();
    EXPECT_EQ(scan(), -1);
    std::optional<SeenFiles> r = record();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->files.empty());
    EXPECT_TRUE(handled.empty());
}

TEST_P(ScanTest, ScanAllFromTheControlFileLooksAtWhatTheRecordHolds) {
    put("1.MSG", {.attr = ATTR_RECD}, now() - 7200);
    scan_later(0);
    ASSERT_TRUE(recorded("1.MSG"));
    overwrite_keeping_time("1.MSG", TestMessage{}.bytes());
    cfg().flags |= FLAG_SCAN_ALL;
    EXPECT_EQ(scan_later(60), std::vector<std::string>{"1.MSG"});
}

TEST_P(ScanTest, WithoutAUsableRecordEveryMessageIsLookedAtAndTheStampIsMadeWhole) {
    const std::time_t hour_ago = now() - 3600;
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* logged;  // the log line's text after the stamp's path, or "" for none
    } cases[] = {
        {"deleted by the operator", [&] { remove("urnkeep.tim"); }, ""},
        {"emptied", [&] { write("urnkeep.tim", ""); },
         " holds no scan of 2:280/1.0, every message not marked received is looked at"},
        {"cut short",
         [&] {
             std::string s = read("urnkeep.tim");
             write("urnkeep.tim", s.substr(0, s.size() / 2));
         },
         " is damaged, every message not marked received is looked at"},
        {"overwritten", [&] { write("urnkeep.tim", std::string(512, 'x')); },
         " is damaged, every message not marked received is looked at"},
        {"another robot's only",
         [&] {
             write("urnkeep.tim", scan_stamp_text(ScanStamp{}, "2:280/2.0", SeenFiles{{{1, 2}}}));
         },
         " holds no scan of 2:280/1.0, every message not marked received is looked at"},
        {"a FIFO",
         [&] {
             remove("urnkeep.tim");
             make_fifo("urnkeep.tim");
         },
         " is not a regular file, it is replaced"},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("1.MSG", {.attr = ATTR_RECD}, hour_ago);
        scan_later(step += 60);
        ASSERT_TRUE(recorded("1.MSG"));
        overwrite_keeping_time("1.MSG", TestMessage{}.bytes());
        c.spoil();
        if (platform::exists(f(), log_path())) {
            ASSERT_TRUE(f().remove(log_path()).ok());
        }
        open_log();
        list(step += 60);
        EXPECT_EQ(scan(), 1);
        EXPECT_EQ(handled, std::vector<std::string>{"1.MSG"});
        std::string text = log();
        if (*c.logged) {
            EXPECT_NE(text.find(path("urnkeep.tim").substr(0, path("urnkeep.tim").rfind('/')) +
                                "\\urnkeep.tim" + c.logged),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text.find("urnkeep.tim"), std::string::npos) << text;
        }
        EXPECT_TRUE(record()) << "the scan made a whole stamp again";
        cfg().log_path.reset();
    }
}

TEST_P(ScanTest, RobotsSharingTheDirectoryKeepARecordEach) {
    // A request for the robot at 2:280/2, which this robot passes over.
    put("1.MSG", {.dest_node = 2}, now() - 3600);
    put("2.MSG", {.to = "Sysop"}, now() - 3600);
    scan_later(0);
    EXPECT_TRUE(recorded("1.MSG"));

    cfg().my_address = NodeAddress{2, 280, 2, 0};
    EXPECT_EQ(scan_later(60), std::vector<std::string>{"1.MSG"});
    ASSERT_TRUE(record("2:280/2.0"));

    // Each robot's scan keeps the other's record as it was.
    std::time_t later = 60;
    for (int16_t node : {1, 2, 1}) {
        cfg().my_address = NodeAddress{2, 280, node, 0};
        const std::string other = node == 1 ? "2:280/2.0" : ROBOT;
        std::optional<SeenFiles> before = record(other);
        ASSERT_TRUE(before);
        scan_later(later += 60);
        EXPECT_EQ(record(other)->files, before->files) << other;
        EXPECT_TRUE(record(robot_key(cfg().my_address)));
    }
}

TEST_P(ScanTest, MessageGoneBeforeItsTurn) {
    put("1.MSG", {});
    put("2.MSG", {});
    list();
    remove("1.MSG");
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"2.MSG"});
}

TEST_P(ScanTest, LinkOrFifoSwappedInAfterTheListingIsPassedOver) {
    // Between the listing and a message's turn, someone puts a FIFO or a link in its place.
    // Neither is opened (a FIFO could block the run, a link could lead the Recd mark into any
    // file), and the scan goes on with the next message.
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) put(n, {});
    put("elsewhere.txt", {});
    list();
    remove("1.MSG");
    make_fifo("1.MSG");
    remove("2.MSG");
    make_symlink("2.MSG", path("elsewhere.txt"));
    remove("3.MSG");
    make_dir("3.MSG");
    open_log();
    ::alarm(20);  // a scan that blocks ends the test instead of hanging it
    EXPECT_EQ(scan(), 1);
    ::alarm(0);
    EXPECT_EQ(handled, std::vector<std::string>{"4.MSG"});
    EXPECT_EQ(read("elsewhere.txt"), TestMessage{}.bytes());
    // One log line for each.
    const std::string text = log();
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG"}) {
        std::string line = path(n).substr(0, path(n).rfind('/')) + "\\" + n +
                           " is not a regular file, passed over\r\n";
        EXPECT_NE(text.find(line), std::string::npos) << n << " in\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(BothDisks, ScanTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("Memory") : std::string("Posix");
                         });

TEST(ScanOnAFailingDisk, WhatCouldNotBeOpenedOrReadIsLoggedAndTriedAgain) {
    // A read that fails is not the end of a message: a request is never answered on a part.
    test::ScopedEnv tz("TZ", "UTC0");
    platform::ManualClock clock(test::utc_seconds(2026, 12, 24, 9));
    MemoryFileSystem disk(clock);
    platform::Env env{disk, clock};
    auto run = std::make_unique<RunContext>(env);
    disk.make_dir("/n");
    disk.make_dir("/n/netmail");
    // 4.MSG is longer than the scan's first read: its second read fails.
    TestMessage long_one{.body = std::string(40000, 'x') + '\0'};
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) {
        disk.put_file(std::string("/n/netmail/") + n,
                      std::string(n) == "4.MSG" ? long_one.bytes() : TestMessage{}.bytes());
        ASSERT_TRUE(disk.set_mtime(std::string("/n/netmail/") + n, clock.now() - 3600, false).ok());
    }
    run->config.netmail_dir = "/n/netmail\\";
    run->config.my_address = NodeAddress{2, 280, 1, 0};
    ASSERT_TRUE(open_log_at(run->log, "/n/urnkeep.log").ok());
    disk.add_fault({.ops = MemoryFileSystem::OPEN, .error = EIO, .path = "1.MSG"});
    disk.add_fault({.ops = MemoryFileSystem::READ, .error = EIO, .path = "2.MSG"});
    disk.add_fault({.ops = MemoryFileSystem::READ, .nth = 2, .error = EIO, .path = "4.MSG"});

    std::vector<std::string> handled;
    auto scan = [&] {
        handled.clear();
        run->state.netmail_list = build_msg_list(env, "/n/netmail\\*.MSG");
        return scan_netmail(*run,
                            [&](OpenMessage& m) {
                                handled.push_back(m.path.substr(m.path.rfind('\\') + 1));
                                char attr = static_cast<char>(m.bytes[186] | ATTR_RECD);
                                EXPECT_TRUE(m.file.write_at(186, &attr, 1).ok());
                                return RequestOutcome::HANDLED;
                            })
            .handled;
    };
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"3.MSG"});
    close_log(run->log);
    const std::string log = disk.file("/n/urnkeep.log").value_or("");
    for (const char* line : {"can't open /n/netmail\\1.MSG, left for the next scan\r\n",
                             "/n/netmail\\1.MSG: Input/output error\r\n",
                             "can't read /n/netmail\\2.MSG, left for the next scan\r\n",
                             "/n/netmail\\2.MSG: Input/output error\r\n",
                             "can't read /n/netmail\\4.MSG, left for the next scan\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in\n" << log;

    // The next scan answers both. Its stamp cannot be put in place: the old one stays, with no
    // file of the scan's left beside it.
    const std::string stamp = disk.file("/n/netmail/urnkeep.tim").value_or("");
    disk.add_fault({.ops = MemoryFileSystem::RENAME, .error = EIO, .path = "urnkeep.tim"});
    clock.advance(300);
    // The next run: a context of its own.
    Config cfg = run->config;
    run = std::make_unique<RunContext>(env);
    run->config = cfg;
    ASSERT_TRUE(open_log_at(run->log, "/n/urnkeep.log").ok());
    EXPECT_EQ(scan(), 3);
    EXPECT_EQ(handled, (std::vector<std::string>{"1.MSG", "2.MSG", "4.MSG"}));
    close_log(run->log);
    EXPECT_EQ(disk.file("/n/netmail/urnkeep.tim"), stamp);
    EXPECT_EQ(disk.names("/n/netmail"),
              (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "urnkeep.tim"}));
    EXPECT_NE(disk.file("/n/urnkeep.log")
                  .value_or("")
                  .find("can't renew /n/netmail\\urnkeep.tim, the next scan goes by the old "
                        "one\r\n  09:05:00  /n/netmail\\urnkeep.tim: Input/output error\r\n"),
              std::string::npos)
        << disk.file("/n/urnkeep.log").value_or("");
}

}  // namespace
}  // namespace urnkeep

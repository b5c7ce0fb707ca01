#include "msgbase/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

// Messages are written as designated initializers that name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace urnkeep {
namespace {

using test::TestMessage;

class ScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("netmail");
        cfg().netmail_dir = dir.path() + "/netmail\\";
        cfg().my_address = NodeAddress{2, 280, 1, 0};
    }

    std::string path(const std::string& name) const { return dir.path() + "/netmail/" + name; }
    void put(const std::string& name, const TestMessage& m, std::time_t mtime = 0) const {
        dir.write("netmail/" + name, m.bytes());
        if (mtime) {
            EXPECT_TRUE(platform::set_file_time(runs->fs(), path(name), mtime).ok());
        }
    }
    // Lists the netmail directory as the control file reader does, `age` seconds ago.
    void list(std::time_t age = 0) {
        state().netmail_list = build_msg_list(run().env, *cfg().netmail_dir + "*.MSG");
        state().netmail_list->listed_at -= age;
        state().netmail_count = msg_list_count(*state().netmail_list);
    }
    // Runs the scan with a handler that records the paths it is given.
    int scan(RequestOutcome result = RequestOutcome::HANDLED) {
        return scan_netmail(run(), [this, result](OpenMessage& m) {
            const std::string& p = m.path;
            handled.push_back(p.substr(p.find_last_of("\\/") + 1));
            return result;
        });
    }
    std::time_t stamp_time() const {
        struct stat st;
        if (::stat(path("urnkeep.tim").c_str(), &st) != 0) return -1;
        return st.st_mtime;
    }

    test::ScopedEnv tz{"TZ", "UTC0"};
    test::TempDir dir;
    std::vector<std::string> handled;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(ScanTest, HeaderFiltersWithoutStamp) {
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
        put(c.name, c.m);
        if (c.taken) want.push_back(c.name);
    }
    dir.write("netmail/12.MSG", TestMessage{}.bytes().substr(0, 189));  // shorter than a header
    dir.write("netmail/13.MSG", "");
    list();

    EXPECT_EQ(scan(), static_cast<int>(want.size()));
    EXPECT_EQ(handled, want);
    // No stamp: every message was taken whatever its time, and that holds for the whole run;
    // what the control file said stays as it said it.
    EXPECT_TRUE(state().scan_all);
    EXPECT_EQ(cfg().flags, 0);
    EXPECT_TRUE(dir.exists("netmail/urnkeep.tim"));
    EXPECT_EQ(dir.read("netmail/urnkeep.tim"), "");
    // What was passed over is left as it was.
    EXPECT_EQ(dir.read("netmail/6.MSG"), cases[5].m.bytes());
    EXPECT_EQ(dir.read("netmail/12.MSG").size(), 189u);
}

TEST_F(ScanTest, CountsOnlyWhatTheHandlerTook) {
    put("1.MSG", {});
    put("2.MSG", {});
    list();
    EXPECT_EQ(scan(RequestOutcome::PASSED_OVER), 0);
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(ScanTest, TosserMessagesCarrySent) {
    // Crashmail marks every message it tosses Sent; such a message is not a request.
    dir.write("netmail/2.msg", test::fixture("crashmail/2.msg"));
    std::string cleared = test::fixture("crashmail/3.msg");
    cleared[186] = 0x01;  // Private only
    dir.write("netmail/3.msg", cleared);
    list();
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"3.msg"});
}

TEST_F(ScanTest, StampTimeDecides) {
    std::time_t now = std::time(nullptr);
    std::time_t ref = now - 1000;  // even, so that it is exactly a DOS time
    ref -= ref % 2;
    put("1.MSG", {}, ref + 2);  // two seconds after the stamp: new
    put("2.MSG", {}, ref);      // the stamp's own time: not new
    put("3.MSG", {}, ref + 1);  // the same 2-second unit: not new
    put("4.MSG", {}, ref - 600);
    put("5.MSG", {.attr = ATTR_RECD}, ref + 100);
    dir.write("netmail/urnkeep.tim", "");
    EXPECT_TRUE(platform::set_file_time(runs->fs(), path("urnkeep.tim"), ref).ok());
    list();

    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"1.MSG"});
    EXPECT_FALSE(state().scan_all);
    EXPECT_EQ(dir.read("netmail/urnkeep.tim"), "");
    EXPECT_EQ(stamp_time(), state().netmail_list->listed_at - 2);
}

TEST_F(ScanTest, MessageArrivingAfterTheListingIsTakenNextTime) {
    std::time_t now = std::time(nullptr);
    dir.write("netmail/urnkeep.tim", "");
    EXPECT_TRUE(platform::set_file_time(runs->fs(), path("urnkeep.tim"), now - 3600).ok());
    put("1.MSG", {}, now - 1800);
    list(600);                    // the listing was taken ten minutes ago...
    put("2.MSG", {}, now - 300);  // ...and this one came in after it, before the scan ran

    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"1.MSG"});

    // The next run lists both; the handled one now carries Recd.
    put("1.MSG", {.attr = ATTR_RECD}, now);
    handled.clear();
    list();
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"2.MSG"});
}

TEST_F(ScanTest, StampKeepsItsTimeUntilEveryMessageHadItsTurn) {
    std::time_t now = std::time(nullptr);
    std::time_t old = now - 3600;
    old -= old % 2;
    dir.write("netmail/urnkeep.tim", "");
    EXPECT_TRUE(platform::set_file_time(runs->fs(), path("urnkeep.tim"), old).ok());
    put("1.MSG", {}, now - 1800);
    put("2.MSG", {}, now - 1800);
    list();
    // While the messages are handled the stamp still holds the previous scan's time, so a run
    // stopped now leaves the next scan the same reference.
    std::vector<std::time_t> seen;
    EXPECT_EQ(scan_netmail(run(),
                           [&](OpenMessage&) {
                               seen.push_back(stamp_time());
                               return RequestOutcome::HANDLED;
                           }),
              2);
    EXPECT_EQ(seen, (std::vector<std::time_t>{old, old}));
    EXPECT_EQ(stamp_time(), state().netmail_list->listed_at - 2);
}

TEST_F(ScanTest, MessageLeftForLaterKeepsTheOldStamp) {
    std::time_t now = std::time(nullptr);
    std::time_t old = now - 3600;
    old -= old % 2;
    dir.write("netmail/urnkeep.tim", "");
    EXPECT_TRUE(platform::set_file_time(runs->fs(), path("urnkeep.tim"), old).ok());
    put("1.MSG", {}, now - 1800);
    put("2.MSG", {}, now - 1800);
    list();
    // The handler could not answer 1.MSG (a full disk): not counted, and the next scan must
    // still find it newer than the stamp.
    EXPECT_EQ(scan_netmail(run(),
                           [](OpenMessage& m) {
                               return m.path.find("1.MSG") != std::string::npos
                                          ? RequestOutcome::LEFT_FOR_LATER
                                          : RequestOutcome::HANDLED;
                           }),
              1);
    EXPECT_EQ(stamp_time(), old);

    // Without a stamp the next scan takes every message anyway; none is created meanwhile.
    EXPECT_TRUE(platform::remove_file(runs->fs(), path("urnkeep.tim")).ok());
    fresh_run();
    SetUp();
    list();
    EXPECT_EQ(scan(RequestOutcome::LEFT_FOR_LATER), 0);
    EXPECT_FALSE(dir.exists("netmail/urnkeep.tim"));
}

TEST_F(ScanTest, SecondScanOfARunFindsNothing) {
    put("1.MSG", {});
    list();
    EXPECT_EQ(scan(), 1);
    dir.write("netmail/urnkeep.tim", "left by someone");
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(handled.size(), 1u);
    EXPECT_EQ(dir.read("netmail/urnkeep.tim"), "");  // re-created all the same
}

TEST_F(ScanTest, EmptyListing) {
    list();
    EXPECT_EQ(scan(), -1);
    EXPECT_TRUE(dir.exists("netmail/urnkeep.tim"));
    EXPECT_TRUE(handled.empty());
}

TEST_F(ScanTest, ScanAllFromTheControlFileIgnoresTheStamp) {
    std::time_t now = std::time(nullptr);
    dir.write("netmail/urnkeep.tim", "");
    put("1.MSG", {}, now - 7200);
    EXPECT_TRUE(platform::set_file_time(runs->fs(), path("urnkeep.tim"), now - 60).ok());
    cfg().flags |= FLAG_SCAN_ALL;
    list();
    EXPECT_EQ(scan(), 1);
}

TEST_F(ScanTest, MessageGoneBeforeItsTurn) {
    put("1.MSG", {});
    put("2.MSG", {});
    list();
    EXPECT_TRUE(platform::remove_file(runs->fs(), path("1.MSG")).ok());
    EXPECT_EQ(scan(), 1);
    EXPECT_EQ(handled, std::vector<std::string>{"2.MSG"});
}

TEST_F(ScanTest, LinkOrFifoSwappedInAfterTheListingIsPassedOver) {
    // Between the listing and a message's turn, someone puts a FIFO or a link in its place.
    // Neither is opened (a FIFO could block the run, a link could lead the Recd mark into any
    // file), and the scan goes on with the next message.
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG", "4.MSG"}) put(n, {});
    dir.write("elsewhere.MSG", TestMessage{}.bytes());
    list();
    ::unlink(path("1.MSG").c_str());
    ASSERT_EQ(::mkfifo(path("1.MSG").c_str(), 0644), 0);
    ::unlink(path("2.MSG").c_str());
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere.MSG").c_str(), path("2.MSG").c_str()), 0);
    ::unlink(path("3.MSG").c_str());
    ASSERT_EQ(::mkdir(path("3.MSG").c_str(), 0755), 0);
    cfg().log_path = dir.path() + "/urnkeep.log";
    ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    ::alarm(20);  // a scan that blocks ends the test instead of hanging it
    EXPECT_EQ(scan(), 1);
    ::alarm(0);
    close_log(run().log);
    EXPECT_EQ(handled, std::vector<std::string>{"4.MSG"});
    EXPECT_EQ(dir.read("elsewhere.MSG"), TestMessage{}.bytes());
    // One log line for each.
    const std::string log = dir.read("urnkeep.log");
    for (const char* n : {"1.MSG", "2.MSG", "3.MSG"}) {
        std::string line = path(n).substr(0, path(n).rfind('/')) + "\\" + n +
                           " is not a regular file, passed over\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << n << " in\n" << log;
    }
}

TEST(IsNewerTime, TwoSecondUnitsOfRealTime) {
    struct Case {
        std::time_t a, b;
        int newer;
    } cases[] = {
        {1000, 998, 1},   // the next unit
        {1001, 1000, 0},  // the same unit
        {1000, 1001, 0},  //
        {999, 1000, 0},   // the unit before
        {4000, 1000, 1},  // an hour and more: no local time in between can turn it round
    };
    for (const Case& c : cases) EXPECT_EQ(is_newer_time(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(IsNewer, ComparesDateThenTime) {
    using platform::DosTime;
    struct Case {
        DosTime a, b;
        int newer;
    } cases[] = {
        {{0x5A21, 0x7001}, {0x5A21, 0x7000}, 1},  // one 2-second unit later
        {{0x5A21, 0x7000}, {0x5A21, 0x7000}, 0},  // equal is not newer
        {{0x5A21, 0x7000}, {0x5A21, 0x7001}, 0},
        {{0x5A22, 0x0000}, {0x5A21, 0xBF7D}, 1},  // the date decides before the time
        {{0x5A21, 0xBF7D}, {0x5A22, 0x0000}, 0},
        {{0xFFFF, 0x0000}, {0x7FFF, 0xFFFF}, 1},  // unsigned: the top year bit is no sign
    };
    for (const Case& c : cases) EXPECT_EQ(is_newer(c.a, c.b), c.newer);
}

}  // namespace
}  // namespace urnkeep

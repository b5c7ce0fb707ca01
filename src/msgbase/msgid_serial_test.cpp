#include "msgbase/msgid_serial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

using test::ScopedEnv;

TEST(MsgidSerial, BlockStartsAfterTheLastAndNeverBelowTheClock) {
    struct Case {
        std::optional<uint32_t> last;
        uint32_t now;
        uint32_t start;
    } cases[] = {
        {std::nullopt, 1000, 1000},  // no file: the clock
        {500, 1000, 1000},           // the clock has moved on past the last serial
        {1000, 1000, 1001},          // a run in the same second goes on after the last
        {5000, 1000, 5001},          // runs that used more serials than seconds went by
        {5000, 10, 5001},            // a clock set back does not bring old serials back
        {UINT32_MAX, 1000, 1000},    // at the very end the clock is all that is left
    };
    for (const Case& c : cases) EXPECT_EQ(next_block_start(c.last, c.now), c.start) << c.now;
}

TEST(MsgidSerial, SerialFileText) {
    EXPECT_EQ(parse_serial_file("6b2a09ff\r\n"), 0x6b2a09ffu);
    EXPECT_EQ(parse_serial_file("ffffffff\n"), 0xffffffffu);
    EXPECT_EQ(parse_serial_file("1F"), 0x1fu);
    for (const char* bad : {"", "\r\n", "123456789\r\n", "12 34\r\n", "x1\r\n", "-5\r\n"})
        EXPECT_EQ(parse_serial_file(bad), std::nullopt) << bad;
}

class MsgidSerials : public ::testing::Test {
  protected:
    void SetUp() override { start_run(); }
    // A new run of the node in `work`: a fresh Config with the node's work directory.
    void start_run(const test::TempDir* work = nullptr) {
        runs = std::make_unique<test::SystemRun>();
        runs->config().work_dir = (work ? work : &dir)->path() + "/";
    }
    uint32_t serial() { return msgid_serial(runs->run); }
    test::TempDir dir;
    ScopedEnv clock{"URNKEEP_CLOCK", "1800000000"};
    std::unique_ptr<test::SystemRun> runs;
};

TEST_F(MsgidSerials, ManyRunsOfTheNodeNeverRepeatASerial) {
    // Runs of different sizes, all at one stopped clock, then with the clock set back: every
    // serial of every run is new.
    std::set<uint32_t> seen;
    for (int run = 0; run < 120; ++run) {
        if (run == 80) ::setenv("URNKEEP_CLOCK", "1700000000", 1);
        start_run();
        int count = (run * 37) % 150 + 1;
        for (int i = 0; i < count; ++i) {
            uint32_t s = serial();
            ASSERT_TRUE(seen.insert(s).second) << "run " << run << " repeats " << std::hex << s;
        }
    }
    // The file names the end of the last block reserved, as a hexadecimal number.
    std::optional<uint32_t> last = parse_serial_file(dir.read(MSGID_FILE));
    ASSERT_TRUE(last);
    EXPECT_GE(*last, *seen.rbegin());
    // Nothing is left under a temporary name.
    EXPECT_EQ(dir.list(""), std::vector<std::string>{MSGID_FILE});
}

TEST_F(MsgidSerials, ReproducibleUnderAStoppedClockAndStartingFromIt) {
    std::vector<uint32_t> first;
    for (int i = 0; i < 70; ++i) first.push_back(serial());  // two blocks
    EXPECT_EQ(first.front(), 1800000000u);
    EXPECT_EQ(first.back(), 1800000069u);

    // Another node in the same state draws the same serials.
    test::TempDir other;
    start_run(&other);
    for (uint32_t want : first) ASSERT_EQ(serial(), want);

    // A node whose serial file was lost starts from the clock again, which has moved on.
    ::setenv("URNKEEP_CLOCK", "1800000500", 1);
    ASSERT_EQ(std::remove((dir.path() + "/" + MSGID_FILE).c_str()), 0);
    start_run();
    EXPECT_EQ(serial(), 1800000500u);
}

TEST_F(MsgidSerials, AFileThatHoldsNoSerialIsReplaced) {
    dir.write(MSGID_FILE, "garbage\r\n");
    EXPECT_EQ(serial(), 1800000000u);
    EXPECT_EQ(dir.read(MSGID_FILE), "6b49d23f\r\n");  // the clock (6b49d200) and 63 more
}

TEST_F(MsgidSerials, ASymbolicLinkInPlaceOfTheFileIsReplacedNotFollowed) {
    dir.write("elsewhere", "keep\n");
    ASSERT_EQ(
        ::symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/" + MSGID_FILE).c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(),
                        (dir.path() + "/" + MSGID_FILE + ".tmp").c_str()),
              0);
    serial();
    EXPECT_EQ(dir.read("elsewhere"), "keep\n");
    struct stat st;
    ASSERT_EQ(::lstat((dir.path() + "/" + MSGID_FILE).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace urnkeep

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
        std::optional<uint32_t> start;
    } cases[] = {
        {std::nullopt, 1000, 1000},        // no file: the clock
        {500, 1000, 1000},                 // the clock has moved on past the last serial
        {1000, 1000, 1001},                // a run in the same second goes on after the last
        {5000, 1000, 5001},                // runs that used more serials than seconds went by
        {5000, 10, 5001},                  // a clock set back does not bring old serials back
        {0xfffffff0u, 1000, 0xfffffff1u},  // near the end: what is left
        {UINT32_MAX, 1000, std::nullopt},  // at the very end nothing is left: no wrap
    };
    for (const Case& c : cases) EXPECT_EQ(next_block_start(c.last, c.now), c.start) << c.now;
}

// Either file that holds a serial tells at least the end of every block used, so the larger
// one counts; only neither telling (both gone on a node that has run, or both damaged) leaves
// the serials unknown.
TEST(MsgidSerial, WhatTheTwoFilesTell) {
    using C = std::optional<std::string>;
    struct Case {
        const char* what;
        C a, b;
        bool has_run;
        SerialState state;
        uint32_t last;
    } cases[] = {
        {"a new node", std::nullopt, std::nullopt, false, SerialState::FRESH, 0},
        {"both", C("1f\r\n"), C("1f\r\n"), true, SerialState::KNOWN, 0x1f},
        {"one written, the other not yet", C("2f\r\n"), C("1f\r\n"), true, SerialState::KNOWN,
         0x2f},
        {"one removed", std::nullopt, C("1f\r\n"), true, SerialState::KNOWN, 0x1f},
        {"one emptied", C(""), C("1f\r\n"), true, SerialState::KNOWN, 0x1f},
        {"one garbage", C("1f\r\n"), C("\x89PNG\r\n"), true, SerialState::KNOWN, 0x1f},
        {"the version before: one file", C("1f\r\n"), std::nullopt, false, SerialState::KNOWN,
         0x1f},
        {"both removed on a node that ran", std::nullopt, std::nullopt, true, SerialState::LOST, 0},
        {"both damaged", C("x"), C(""), false, SerialState::LOST, 0},
        {"one damaged, one gone", C("garbage\r\n"), std::nullopt, false, SerialState::LOST, 0},
        {"at the top", C("ffffffff\r\n"), C("fffffff0\r\n"), true, SerialState::USED_UP,
         0xffffffffu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialFiles f = judge_serial_files({c.a, c.b}, c.has_run);
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.last, c.last);
    }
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
    std::optional<uint32_t> serial() { return msgid_serial(runs->run); }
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
            std::optional<uint32_t> s = serial();
            ASSERT_TRUE(s);
            ASSERT_TRUE(seen.insert(*s).second) << "run " << run << " repeats " << std::hex << *s;
        }
    }
    // Both files name the end of the last block reserved, as a hexadecimal number.
    std::optional<uint32_t> last = parse_serial_file(dir.read(MSGID_FILE));
    ASSERT_TRUE(last);
    EXPECT_GE(*last, *seen.rbegin());
    EXPECT_EQ(dir.read(MSGID_COPY), dir.read(MSGID_FILE));
    // Nothing is left under a temporary name.
    EXPECT_EQ(dir.list(""), (std::vector<std::string>{MSGID_FILE, MSGID_COPY}));
}

TEST_F(MsgidSerials, ReproducibleUnderAStoppedClockAndStartingFromIt) {
    std::vector<uint32_t> first;
    for (int i = 0; i < 70; ++i) first.push_back(serial().value_or(0));  // two blocks
    EXPECT_EQ(first.front(), 1800000000u);
    EXPECT_EQ(first.back(), 1800000069u);

    // Another node in the same state draws the same serials.
    test::TempDir other;
    start_run(&other);
    for (uint32_t want : first) ASSERT_EQ(serial(), want);

    // A node that never ran here (no owner file) and has neither file starts from the clock,
    // which has moved on.
    ::setenv("URNKEEP_CLOCK", "1800000500", 1);
    ASSERT_EQ(std::remove((dir.path() + "/" + MSGID_FILE).c_str()), 0);
    ASSERT_EQ(std::remove((dir.path() + "/" + MSGID_COPY).c_str()), 0);
    start_run();
    EXPECT_EQ(serial(), 1800000500u);
}

// One file lost or damaged: the other tells, in the same second too, and both are written anew.
TEST_F(MsgidSerials, AFileLostOrDamagedIsMadeGoodFromTheOther) {
    for (const char* damage : {"",
                               "\x7f"
                               "ELF\r\n",
                               "remove"}) {
        SCOPED_TRACE(damage);
        for (const char* name : {MSGID_FILE, MSGID_COPY}) {
            start_run();
            std::optional<uint32_t> before = serial();
            ASSERT_TRUE(before);
            const std::string last = dir.read(MSGID_FILE);
            if (std::string(damage) == "remove") {
                ASSERT_EQ(std::remove((dir.path() + "/" + name).c_str()), 0);
            } else {
                dir.write(name, damage);
            }
            start_run();  // the same second
            std::optional<uint32_t> after = serial();
            ASSERT_TRUE(after);
            EXPECT_EQ(*after, *parse_serial_file(last) + 1);
            EXPECT_EQ(dir.read(MSGID_FILE), dir.read(MSGID_COPY));
        }
    }
}

// Neither file tells: no serial is handed out, and nothing is written over them.
TEST_F(MsgidSerials, NoSerialWhenNeitherFileTells) {
    dir.write(MSGID_FILE, "garbage\r\n");
    EXPECT_EQ(serial(), std::nullopt);
    EXPECT_EQ(serial(), std::nullopt);
    EXPECT_EQ(dir.read(MSGID_FILE), "garbage\r\n");
    EXPECT_FALSE(dir.exists(MSGID_COPY));
    EXPECT_TRUE(runs->state().refused);

    // At the top: what is left, then nothing; a later run does not start again at 0.
    start_run();
    dir.write(MSGID_FILE, "fffffff0\r\n");
    std::vector<uint32_t> got;
    while (std::optional<uint32_t> s = serial()) got.push_back(*s);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got.front(), 0xfffffff1u);
    EXPECT_EQ(got.back(), 0xffffffffu);
    start_run();
    EXPECT_EQ(serial(), std::nullopt);
}

TEST_F(MsgidSerials, ASymbolicLinkInPlaceOfTheFileIsReplacedNotFollowed) {
    dir.write("elsewhere", "keep\n");
    ASSERT_EQ(
        ::symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/" + MSGID_FILE).c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(),
                        (dir.path() + "/" + MSGID_FILE + ".tmp").c_str()),
              0);
    (void)serial();
    EXPECT_EQ(dir.read("elsewhere"), "keep\n");
    struct stat st;
    ASSERT_EQ(::lstat((dir.path() + "/" + MSGID_FILE).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace urnkeep

/*
 * Checks, byte for byte, what the activity log leaves in its file and on standard error. The
 * fixture gives each test its own temporary directory, a fixed time zone, a stopped clock and one
 * log that is not yet open. A test opens the log, writes through it and compares the whole file
 * with the expected text. Several tests read the file while the log is still open, which works
 * because opening and each logged text end with a flush.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "support/node.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

using test::ScopedEnv;
using test::utc_seconds;

// Members are destroyed in reverse order, so the log goes before the environment it refers to, and
// the directory goes last.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { at(1993, 1, 5, 13, 3, 7); }
    // Harmless after a test that closed its log itself: close_log returns at once when no file is
    // open.
    void TearDown() override { close_log(activity); }
    // Stops the clock at a UTC moment; Berlin is an hour ahead in winter.
    void at(int y, int mo, int d, int h, int mi, int s) {
        // The old setting must end before the new one begins. Assignment alone would build the new
        // guard first and destroy the old one after it, so the old one's cleanup would come last.
        clock.reset();
        clock = std::make_unique<ScopedEnv>(
            "URNKEEP_CLOCK", std::to_string(utc_seconds(y, mo, d, h, mi, s)).c_str());
    }
    std::string log() const { return dir.read("urnkeep.log"); }

    test::TempDir dir;
    // One hour ahead of UTC, with no dates given for the change to summer time; the moments used
    // here all lie in winter, where the offset is certain.
    ScopedEnv tz{"TZ", "CET-1CEST"};
    std::unique_ptr<ScopedEnv> clock;
    platform::SystemEnv sys;
    // Keeps a reference to the environment, so it has to be declared after `sys`.
    Log activity{sys.env};
};

TEST_F(LogTest, WorkedExampleSectionInLocalTimeWithCrLf) {
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    log_text(activity, "ELECT1 : ballot received from 2:280/1.0\n");
    // The second line must show 14:03:08: the time is read anew for each call, not once when the
    // log is opened.
    at(1993, 1, 5, 13, 3, 8);
    log_text(activity, "ELECT1 : result files .RES .QUO created\n");
    close_log(activity);
    EXPECT_EQ(log(),
              "----------  Tue 05 Jan 93, urnkeep 1.23\r\n"
              "  14:03:07  ELECT1 : ballot received from 2:280/1.0\r\n"
              "  14:03:08  ELECT1 : result files .RES .QUO created\r\n"
              "\r\n");
    EXPECT_FALSE(activity.file.is_open());
}

TEST_F(LogTest, LinesOfOneText) {
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    const std::string header = "----------  Tue 05 Jan 93, urnkeep 1.23\r\n";
    struct Case {
        const char* text;
        const char* lines;
    } cases[] = {
        {"", ""},
        {"one\ntwo\nthree\n", "  14:03:07  one\r\n  14:03:07  two\r\n  14:03:07  three\r\n"},
        {"no newline", "  14:03:07  no newline\r\n"},
        {"\n", "  14:03:07  \r\n"},
        {"a\n\nb", "  14:03:07  a\r\n  14:03:07  \r\n  14:03:07  b\r\n"},
        // A percent sign in a logged text is text, never a format.
        {"100% %s %n\n", "  14:03:07  100% %s %n\r\n"},
    };
    // The cases share one open log, so the expected text grows with them. An empty text adds
    // nothing, while a lone newline adds a line that holds only the stamp.
    std::string want = header;
    for (const Case& c : cases) {
        log_text(activity, c.text);
        want += c.lines;
        EXPECT_EQ(log(), want) << '"' << c.text << '"';
    }
}

TEST_F(LogTest, LongLinesAreCutAt199Characters) {
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    // Of the 250 characters the last 51 are dropped, not carried over to a second line; logging
    // resumes after the newline.
    std::string long_line(250, 'x');
    log_text(activity, long_line + "\nnext\n");
    std::string want =
        "----------  Tue 05 Jan 93, urnkeep 1.23\r\n"
        "  14:03:07  " +
        std::string(199, 'x') +
        "\r\n"
        "  14:03:07  next\r\n";
    EXPECT_EQ(log(), want);
}

TEST_F(LogTest, ControlBytesThatWouldEndTheFileAreShownAsUnderscores) {
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    // The length is given because the text holds a NUL, at which a plain C string would end; 19
    // counts it, the Ctrl-Z and the newline.
    log_text(activity, std::string("[Yes\x1ahidden][!p\0w]\n", 19));
    log_text(activity, "after\n");
    std::string want =
        "----------  Tue 05 Jan 93, urnkeep 1.23\r\n"
        "  14:03:07  [Yes_hidden][!p_w]\r\n"
        "  14:03:07  after\r\n";
    EXPECT_EQ(log(), want);
}

TEST_F(LogTest, AppendsToAnExistingLog) {
    dir.write("urnkeep.log", "earlier section\r\n\r\n");
    // The hour added to UTC crosses midnight, so the header's date shows that the day is local
    // too.
    at(2000, 3, 4, 23, 59, 58);  // 00:59:58 on Sunday 5 March 2000 in Berlin
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    close_log(activity);
    EXPECT_EQ(log(), "earlier section\r\n\r\n----------  Sun 05 Mar 00, urnkeep 1.23\r\n\r\n");
}

TEST_F(LogTest, ClockTexts) {
    at(2000, 3, 4, 23, 59, 58);
    EXPECT_EQ(time_text(sys.clock.now()), "00:59:58");
    EXPECT_EQ(date_text(sys.clock.now()), "Sun 05 Mar 00");
    // 08:05:07 UTC checks that hours, minutes and seconds below ten keep their leading zero.
    at(2026, 12, 22, 8, 5, 7);
    EXPECT_EQ(time_text(sys.clock.now()), "09:05:07");
    EXPECT_EQ(date_text(sys.clock.now()), "Tue 22 Dec 26");
}

TEST_F(LogTest, NothingHappensWhileNoLogIsOpen) {
    EXPECT_FALSE(activity.file.is_open());
    log_text(activity, "lost line\n");
    // Without an open file not even the closing empty line is written, so no file comes into
    // being.
    close_log(activity);
    EXPECT_FALSE(dir.exists("urnkeep.log"));
}

TEST_F(LogTest, AFurtherLogKeywordSwitchesToTheNewFile) {
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
    log_text(activity, "first\n");
    // Opened without close_log in between: open_log_at closes the first file itself, and only
    // close_log writes the empty line.
    ASSERT_TRUE(open_log_at(activity, dir.path() + "/second.log").ok());
    log_text(activity, "second\n");
    close_log(activity);
    // The earlier log gets no closing empty line; the new one has its own header.
    EXPECT_EQ(log(), "----------  Tue 05 Jan 93, urnkeep 1.23\r\n  14:03:07  first\r\n");
    EXPECT_EQ(dir.read("second.log"),
              "----------  Tue 05 Jan 93, urnkeep 1.23\r\n  14:03:07  second\r\n\r\n");
}

// Each failure: its lines in the log, one line on standard error with the file and the reason
// first and what was not done after, and one more for the run's count; also while no log is
// open, since standard error is then all the sysop hears.
TEST_F(LogTest, AFailureIsLoggedSaidOnStandardErrorAndCounted) {
    struct Case {
        bool log_open;
        const char* what;
        const char* logged;
        const char* said;
    } cases[] = {
        {true, "", "  14:03:07  /n/ELECT1.VOT: Input/output error\r\n",
         "urnkeep: /n/ELECT1.VOT: Input/output error\n"},
        {true, "ELECT1 : ERROR, ballot not recorded\n",
         "  14:03:07  ELECT1 : ERROR, ballot not recorded\r\n"
         "  14:03:07  /n/ELECT1.VOT: Input/output error\r\n",
         "urnkeep: /n/ELECT1.VOT: Input/output error (ELECT1 : ERROR, ballot not recorded)\n"},
        {true, "first\nsecond",
         "  14:03:07  first\r\n  14:03:07  second\r\n"
         "  14:03:07  /n/ELECT1.VOT: Input/output error\r\n",
         "urnkeep: /n/ELECT1.VOT: Input/output error (first; second)\n"},
        {false, "ELECT1 : ERROR", "",
         "urnkeep: /n/ELECT1.VOT: Input/output error (ELECT1 : ERROR)\n"},
    };
    // Follows the log's failure count, which neither opening nor closing a log resets.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the previous case's log, since opening appends; the case without a log then
        // finds no file.
        std::remove((dir.path() + "/urnkeep.log").c_str());
        if (c.log_open) {
            ASSERT_TRUE(open_log_at(activity, dir.path() + "/urnkeep.log").ok());
        }
        testing::internal::CaptureStderr();
        log_failure(activity, c.what, platform::Status{EIO, "/n/ELECT1.VOT"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(activity.failures, ++n);
        close_log(activity);
        const std::string header = "----------  Tue 05 Jan 93, urnkeep 1.23\r\n";
        EXPECT_EQ(dir.exists("urnkeep.log") ? log() : "",
                  c.log_open ? header + c.logged + "\r\n" : std::string());
    }
    testing::internal::CaptureStderr();
    note_failure(activity, "-r NOPE: no such election");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "urnkeep: -r NOPE: no such election\n");
    // A noted failure counts like a logged one, though it has no system reason and writes nothing
    // to the log.
    EXPECT_EQ(activity.failures, n + 1);
}

TEST_F(LogTest, ALogThatCannotBeOpenedIsReportedNotOpened) {
    // The missing directory is not created; the error comes back as a status, and the log stays
    // closed.
    EXPECT_FALSE(open_log_at(activity, dir.path() + "/missing/urnkeep.log").ok());
    EXPECT_FALSE(activity.file.is_open());
}

}  // namespace
}  // namespace urnkeep

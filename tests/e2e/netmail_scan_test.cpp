// The scan switch end to end: the stamp, the counts on the console and in the log, and the
// messages it leaves alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "msgbase/scan_stamp.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

long mtime_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

TEST(NetmailScanE2E, CountsStampAndUntouchedMessages) {
    TestNode node;
    node.write_standard_control("");
    TestMessage sent;
    sent.attr = ATTR_SENT;
    TestMessage sysop;
    sysop.to = "Sysop";
    TestMessage elsewhere;
    elsewhere.dest_node = 2;
    // An hour old by the file system's clock, so that none may still change within its second.
    const long hour_ago = static_cast<long>(::time(nullptr)) - 3600;
    node.put_message("1.MSG", sent, hour_ago);
    node.put_message("2.msg", sysop, hour_ago);
    node.put_message("3.MSG", elsewhere, hour_ago);
    node.dir().write("netmail/4.MSG", "short");
    struct timespec old[2] = {{hour_ago, 0}, {hour_ago, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (node.root() + "/netmail/4.MSG").c_str(), old, 0), 0);
    long now = utc_seconds(2026, 12, 22, 10, 0, 0);

    RunResult r = node.run({"-scan", "/SCAN"}, {{"URNKEEP_CLOCK", std::to_string(now)}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // 1.MSG is a request marked Sent, as a tosser marks its imports: without PROCESSSENT the
    // first scan passes it over and says so; the second finds the listing walked.
    const std::string passed = "1 messages marked Sent passed over (PROCESSSENT is not set)\n";
    const std::string line = "0 messages processed out of 4\n";
    EXPECT_EQ(r.out.substr(r.out.find(line)), line + passed + line + "urnkeep successful.\n")
        << r.out;
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/netmail: " + passed);

    std::string log = node.read("urnkeep.log");
    size_t at = log.find(
        "  10:00:00  scanned 4 messages, 0 processed\r\n  10:00:00  1 messages "
        "marked Sent passed over (PROCESSSENT is not set)\r\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("scanned 4 messages, 0 processed", at + 10), std::string::npos) << log;

    // The stamp records the other three messages as the listing found them, each judged for
    // good, and is dated one 2-second unit before the listing was taken; the request marked
    // Sent stays out, to be answered once PROCESSSENT is set. The second scan of the run left
    // the stamp as the first wrote it.
    SeenFiles judged;
    for (const char* name : {"2.msg", "3.MSG", "4.MSG"}) {
        struct stat st;
        ASSERT_EQ(::lstat((node.root() + "/netmail/" + name).c_str(), &st), 0);
        judged.files.push_back({static_cast<uint64_t>(st.st_ino), st.st_mtime});
    }
    EXPECT_EQ(node.read("netmail/urnkeep.tim"), scan_stamp_text(ScanStamp{}, "2:280/1.0", judged));
    EXPECT_EQ(mtime_of(node.root() + "/netmail/urnkeep.tim"), now - 2);
    EXPECT_EQ(node.read("netmail/1.MSG"), sent.bytes());
    EXPECT_EQ(node.read("netmail/2.msg"), sysop.bytes());
    EXPECT_EQ(node.read("netmail/3.MSG"), elsewhere.bytes());
    EXPECT_EQ(node.read("netmail/4.MSG"), "short");
    // No reply written: the messages, the stamp and the run's lock file.
    EXPECT_EQ(node.list("netmail"), (std::vector<std::string>{"1.MSG", "2.msg", "3.MSG", "4.MSG",
                                                              "urnkeep.lck", "urnkeep.tim"}));
}

// Requests as crashmail tosses them (Sent, not Local) on a node whose control file lacks
// PROCESSSENT: the check counts them, every scan says it passed them over, and once the keyword
// is added the next scan answers them, with the scan stamp left where it was.
TEST(NetmailScanE2E, RequestsMarkedSentAreSaidAndAnsweredOnceTheKeywordIsAdded) {
    TestNode node;
    node.write_standard_control("");
    node.dir().write("netmail/2.msg", fixture("crashmail/2.msg"));
    node.dir().write("netmail/3.msg", fixture("crashmail/3.msg"));
    TestMessage sysop;
    sysop.to = "Sysop";
    sysop.attr = ATTR_SENT;
    const long hour_ago = static_cast<long>(::time(nullptr)) - 3600;
    node.put_message("4.msg", sysop, hour_ago);
    // Settled, so that a scan may judge them for good.
    struct timespec old[2] = {{hour_ago, 0}, {hour_ago, 0}};
    for (const char* name : {"2.msg", "3.msg"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (node.root() + "/netmail/" + name).c_str(), old, 0), 0);
    const std::string netmail = node.root() + "/netmail";
    const std::string passed = "2 messages marked Sent passed over (PROCESSSENT is not set)\n";

    RunResult check = node.run({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, node.root() +
                             "/urnkeep.CTL: warning: 2 message(s) for the robot in the "
                             "netmail directory " +
                             netmail +
                             " are marked Sent, and every scan passes them over: set PROCESSSENT "
                             "(tossers such as crashmail mark every netmail they import Sent)\n");
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        RunResult r = node.run({"-scan"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("0 messages processed out of 3\n" + passed), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "urnkeep: " + netmail + ": " + passed);
        EXPECT_NE(node.read("urnkeep.log").find(passed.substr(0, passed.size() - 1) + "\r\n"),
                  std::string::npos);
    }
    ASSERT_TRUE(node.exists("netmail/urnkeep.tim"));

    node.write_standard_control("PROCESSSENT\n");
    EXPECT_EQ(node.run({"--check"}).status, 0);
    RunResult r = node.run({"-scan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 messages processed out of 3\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(NetmailScanE2E, NetmailDirectoryWithoutMessages) {
    TestNode node;
    node.write_standard_control("");
    RunResult r = node.run({"-scan"});
    // The control file reader refuses an empty netmail directory before any switch.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("messages processed"), std::string::npos) << r.out;
    EXPECT_FALSE(node.exists("netmail/urnkeep.tim"));
}

}  // namespace
}  // namespace urnkeep::test

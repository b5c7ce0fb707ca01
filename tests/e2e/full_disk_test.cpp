// Full disk: the node's directories lie on a small tmpfs that the test fills until only a few
// pages are free, so that writes start to fail somewhere in the middle of a -scan or of a -r.
// Whatever the point, no ledger line, reply or packet may be left half written under its real
// name, nothing may be lost or answered twice, the failure must be logged when the log is on a
// disk with room, and a later run with room again must answer (or post) what was not.
//
// How this can fail: a ledger line cut short by ENOSPC and left in the ledger; a reply or
// packet written in place and cut short; a message marked Recd (or deleted by KILL) although
// its reply could not be written, so that no later run answers it; a ballot counted although
// its receipt failed, so that a later run refuses the voter as having voted; a scan stamp
// renewed past a message that could not be answered; a report cut short but posted, or a
// posting that failed but was marked as done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/election_node.h"
#include "e2e/file_checks.h"
#include "e2e/small_disk.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

constexpr size_t DISK_BYTES = 1024 * 1024;
const size_t FREE_PAGES[] = {0, 1, 2, 3, 5, 8, 13, 21, 34};

// What a run on the full disk tells the scheduler: status 3 and the reason on standard error
// when work was left (and whenever standard error names a failure), 0 and no failure there
// when all of it was done.
void expect_status_tells(const RunResult& r, bool work_left) {
    if (work_left) {
        EXPECT_EQ(r.status, 3) << "work was left and the run said \"successful\"";
    }
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.out << r.err;
    if (r.status == 0) {
        // The requests marked Sent that the population holds are said, and are no failure.
        for (size_t at = 0; at < r.err.size();) {
            size_t nl = r.err.find('\n', at);
            std::string line = r.err.substr(at, nl - at);
            EXPECT_NE(line.find("marked Sent passed over"), std::string::npos) << line;
            at = nl == std::string::npos ? r.err.size() : nl + 1;
        }
    }
    if (r.status == 3) {
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos)
            << "status 3 without the reason on standard error:\n"
            << r.err;
    }
}

bool logs_a_failure(const std::string& log) {
    for (const std::string& line : crlf_lines(log))
        if (line.find("ERROR") != std::string::npos || line.find("can't") != std::string::npos)
            return true;
    return false;
}

TEST(FullDisk, AScanThatFillsTheDiskLosesNothingAndALaterRunAnswersTheRest) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED LOUDLY: mounting the small disk needs root";
    struct Setting {
        const char* name;
        Layout layout;
    };
    const Setting settings[] = {
        {"messages stay, scan stamp, log elsewhere",
         {false, false, false, true, "fs", "urnkeep.log"}},
        {"MOVE, no stamp, log elsewhere", {true, false, true, false, "fs", "urnkeep.log"}},
        {"KILL, scan stamp, log on the full disk",
         {false, true, false, true, "fs", "fs/urnkeep.log"}},
    };
    for (const Setting& s : settings) {
        for (size_t pages : FREE_PAGES) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(pages) + " pages free");
            TestNode node;
            std::filesystem::create_directory(node.root() + "/fs");
            SmallDisk disk(node.root() + "/fs", DISK_BYTES);
            if (!disk.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: " << disk.why();
            Population p = build_election_node(node, s.layout, 60);
            disk.fill_leaving(pages);

            RunResult full = node.run({"-scan"});
            Census c = take_census(node, p);
            EXPECT_TRUE(c.faults.empty()) << "on the full disk:\n" << census_text(c);
            size_t left = c.marked_unanswered.size() + c.unmarked_unanswered.size();
            expect_status_tells(full, left > 0);
            if (left > 0 && s.layout.log == "urnkeep.log") {
                EXPECT_TRUE(logs_a_failure(node.read("urnkeep.log")))
                    << left << " requests were not answered and the log says nothing:\n"
                    << node.read("urnkeep.log");
            }

            disk.make_room();
            RunResult later = node.run({"-scan"});
            EXPECT_EQ(later.status, 0) << later.out << later.err;
            Census after = take_census(node, p);
            EXPECT_TRUE(after.faults.empty()) << "after a run with room:\n" << census_text(after);
            EXPECT_TRUE(after.marked_unanswered.empty() && after.unmarked_unanswered.empty())
                << "requests the full disk left were not answered later:\n"
                << census_text(after);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Equality of two long texts, telling only their sizes when they differ.
::testing::AssertionResult same(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                         << ", first difference at byte " << i;
}

// The report text that a packet carries: what stands between its PID line and its tear line.
std::string carried_report(const std::string& packet) {
    std::string pid = std::string("\x01PID: urnkeep v1.23\r\n");
    size_t start = packet.find(pid);
    size_t end = packet.rfind("\r\n--- urnkeep v1.23\r\n");
    if (start == std::string::npos || end == std::string::npos || end < start) return "?";
    start += pid.size();
    return packet.substr(start, end + 2 - start);
}

std::string packet_title(const std::string& packet) {
    size_t p = 92;
    for (int i = 0; i < 2 && p < packet.size(); ++i) p = packet.find('\0', p) + 1;
    if (p == 0 || p >= packet.size()) return "?";
    return packet.substr(p, packet.find('\0', p) - p);
}

struct ReportNode {
    explicit ReportNode(const TestNode& node, const std::string& base) {
        std::string dir = base.empty() ? node.root() : node.root() + "/" + base;
        for (const char* d : {"netmail", "work", "inbound"})
            std::filesystem::create_directories(dir + "/" + d);
        node.write_control("ADDRESS 2:280/1\nNETMAIL " + dir + "/netmail\\\nWORKDIR " + dir +
                           "/work\\\nLOG " + node.root() + "/urnkeep.log\nINBOUND " + dir +
                           "/inbound\\\nDEFINE ELECT1\n AREA VOTES\n FROM 2000.01.01\n"
                           " TO 2001.01.01\n CHOICES\nYES\nNO\nEND\n VALID all:all/all.all\n"
                           "enddef\n");
        TestMessage m;
        m.to = "Sysop";
        m.subject = "not a request";
        m.body = std::string("hello\r\0", 7);
        node.dir().write((base.empty() ? "" : base + "/") + "netmail/1.MSG", m.bytes());
        std::string ledger;
        for (int i = 0; i < 400; ++i)
            ledger += std::string(i % 3 ? "YES" : "no") + " Voter_" + std::to_string(i) +
                      " 2:" + std::to_string(300 + i / 50) + "/" + std::to_string(1 + i % 50) +
                      ".0 password" + std::to_string(i) + "\r\n";
        node.dir().write((base.empty() ? "" : base + "/") + "work/ELECT1.VOT", ledger);
    }
};

const std::map<std::string, std::string> AFTER_THE_ELECTION = {{"URNKEEP_CLOCK", "1781524800"}};

TEST(FullDisk, ReportsOnAFullDiskArePostedWholeAndOnce) {
    if (!running_as_root()) GTEST_SKIP() << "SKIPPED LOUDLY: mounting the small disk needs root";
    TestNode roomy;
    ReportNode reference_setup(roomy, "");
    ASSERT_EQ(roomy.run({"-r", "ELECT1"}, AFTER_THE_ELECTION).status, 0);
    const std::string res = roomy.read("work/ELECT1.RES");
    const std::string quo = roomy.read("work/ELECT1.QUO");
    ASSERT_GT(res.size(), 5 * SmallDisk::PAGE) << "the report should span several pages";
    std::map<std::string, std::string> carried;
    for (const auto& name : roomy.list("inbound")) {
        std::string pkt = roomy.read("inbound/" + name);
        carried[packet_title(pkt)] = carried_report(pkt);
    }
    ASSERT_EQ(carried.size(), 2u);

    for (size_t pages = 0; pages <= 16; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages free");
        TestNode node;
        std::filesystem::create_directory(node.root() + "/fs");
        SmallDisk disk(node.root() + "/fs", DISK_BYTES);
        if (!disk.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: " << disk.why();
        ReportNode setup(node, "fs");
        disk.fill_leaving(pages);

        std::map<std::string, int> posted;
        auto check_packets = [&](const char* when) {
            posted.clear();
            for (const auto& name : node.list("fs/inbound")) {
                std::string pkt = node.read("fs/inbound/" + name);
                if (name.size() != 12 || name.substr(8) != ".PKT") continue;  // not a packet name
                std::string title = packet_title(pkt);
                EXPECT_EQ(packet_fault(pkt, title), "") << when << ": packet " << name;
                EXPECT_TRUE(same(carried_report(pkt), carried[title]))
                    << when << ": packet " << name << " does not carry the whole report";
                ++posted[title];
            }
        };

        RunResult full = node.run({"-r", "ELECT1"}, AFTER_THE_ELECTION);
        std::string log = node.read("urnkeep.log");
        if (log.find("ELECT1 : result files .RES .QUO created") != std::string::npos) {
            EXPECT_TRUE(same(node.read("fs/work/ELECT1.RES"), res))
                << "the results report is said to be built but is not whole";
            EXPECT_TRUE(same(node.read("fs/work/ELECT1.QUO"), quo))
                << "the quorum report is said to be built but is not whole";
        }
        check_packets("on the full disk");
        bool all_posted =
            posted["urnkeep result report"] == 1 && posted["urnkeep quorum report"] == 1;
        if (!all_posted) {
            EXPECT_TRUE(logs_a_failure(log)) << "a posting failed silently:\n" << log;
        }
        expect_status_tells(full, !all_posted);

        disk.make_room();
        RunResult later = node.run({"-r", "ELECT1"}, AFTER_THE_ELECTION);
        EXPECT_EQ(later.status, 0) << later.out;
        EXPECT_TRUE(same(node.read("fs/work/ELECT1.RES"), res)) << "after a run with room";
        EXPECT_TRUE(same(node.read("fs/work/ELECT1.QUO"), quo)) << "after a run with room";
        check_packets("after a run with room");
        EXPECT_EQ(posted["urnkeep result report"], 1) << "the results report is not posted once";
        EXPECT_EQ(posted["urnkeep quorum report"], 1) << "the quorum report is not posted once";
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace urnkeep::test

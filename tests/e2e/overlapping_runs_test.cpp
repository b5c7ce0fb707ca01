// Runs that overlap on one node: two or three scans started at once (a cron run over a manual
// one, a slow scan after an outage), two results runs after an election ended, scans that move
// messages to another file system. Whatever the start delays, the node ends exactly as after
// the same runs one after the other.
//
// How this can fail: both scans list the same messages before either marks one, so a voter's
// two ballots are both recorded and both get a receipt; a results run posts the report while
// another rewrites it, so that the packet carries a cut report and the posted marker stops a
// whole one; two moves by copy through one temporary name, so that a message is deleted
// without reaching the move directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/election_node.h"
#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

struct Overlap {
    const char* what;
    std::vector<int> delays_us;  // before each run after the first
};

const Overlap OVERLAPS[] = {
    {"two at once", {0}},
    {"two, 2 ms apart", {2000}},
    {"three at once", {0, 0}},
    {"three, 1 and 5 ms apart", {1000, 5000}},
};

// Starts one run and then one more after each delay, and collects them all.
std::vector<RunResult> overlapping_runs(const TestNode& node, const Overlap& o,
                                        const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& env) {
    std::vector<StartedRun> started = {node.start(args, env)};
    for (int delay : o.delays_us) {
        if (delay) ::usleep(static_cast<useconds_t>(delay));
        started.push_back(node.start(args, env));
    }
    std::vector<RunResult> results;
    for (StartedRun& s : started) results.push_back(node.finish(s));
    return results;
}

int processed(const RunResult& r) {
    size_t at = r.out.find(" messages processed out of ");
    if (at == std::string::npos) return 0;
    size_t start = r.out.rfind('\n', at);
    return std::atoi(r.out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

const std::string DURING = std::to_string(utc_seconds(1993, 3, 10));
const std::string AFTER = std::to_string(utc_seconds(1993, 3, 20));

const char* const ELECT1 =
    "DEFINE ELECT1\n  AREA VOTES\n  FROM 1993.03.01\n  TO 1993.03.15\n  CHOICES\nYES\nNO\nEND\n"
    "  VALID 2:all/all.all\nenddef\n";

// 100 voters who each sent the same ballot twice: one run alone records each voter once,
// sends one receipt and refuses the second ballot as already voted.
TEST(OverlappingRuns, ScansOfVotersWhoSentTwoBallotsCountEachVoterOnce) {
    constexpr int VOTERS = 100;
    for (const Overlap& o : OVERLAPS) {
        SCOPED_TRACE(o.what);
        TestNode node;
        node.write_standard_control(ELECT1);
        std::vector<std::string> want_ledger;
        for (int i = 0; i < VOTERS; ++i) {
            TestMessage m =
                request_message("Voter " + std::to_string(i), static_cast<int16_t>(100 + i),
                                "ELECT1", "YES !pw" + std::to_string(i));
            node.put_message(std::to_string(2 * i + 1) + ".MSG", m);
            node.put_message(std::to_string(2 * i + 2) + ".MSG", m);
            want_ledger.push_back("YES Voter_" + std::to_string(i) + " 2:280/" +
                                  std::to_string(100 + i) + ".0 pw" + std::to_string(i));
        }

        std::vector<RunResult> runs =
            overlapping_runs(node, o, {"-scan"}, {{"URNKEEP_CLOCK", DURING}});
        int total = 0;
        for (const RunResult& r : runs) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            total += processed(r);
        }
        EXPECT_EQ(total, 2 * VOTERS) << "messages handled by all runs together";

        std::vector<std::string> ledger = crlf_lines(node.read("work/ELECT1.VOT"));
        std::sort(ledger.begin(), ledger.end());
        std::sort(want_ledger.begin(), want_ledger.end());
        EXPECT_EQ(ledger, want_ledger);

        // Every voter got exactly one receipt and one refusal.
        std::map<int, std::vector<std::string>> kinds;
        int replies = 0;
        for (const std::string& name : node.list("netmail")) {
            std::string bytes = node.read("netmail/" + name);
            if (bytes.size() < MSG_HEADER_SIZE) continue;
            MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
            if (header_text(h.fromUserName, 36) != "urnkeep v1.23") continue;
            ++replies;
            EXPECT_EQ(reply_fault(bytes), "") << name;
            kinds[h.destNode].push_back(reply_kind_name(bytes));
        }
        EXPECT_EQ(replies, 2 * VOTERS);
        int wrong = 0;
        for (int i = 0; i < VOTERS; ++i) {
            std::vector<std::string> k = kinds[100 + i];
            std::sort(k.begin(), k.end());
            if (k != std::vector<std::string>{"ALREADY_VOTED", "RECEIPT"}) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "voters without exactly one receipt and one refusal";
    }
}

// The text of the one message of a result packet between its PID line and its tear line.
std::string packet_report(const std::string& pkt) {
    const std::string pid = "\x01PID: urnkeep v1.23\r\n";
    size_t from = pkt.find(pid);
    size_t to = pkt.rfind("\r\n--- urnkeep v1.23\r\n");
    if (from == std::string::npos || to == std::string::npos || to < from + pid.size()) return "";
    return pkt.substr(from + pid.size(), to - from - pid.size());
}

// After the end of a large election, overlapping results runs post it once, and the packets
// carry the reports whole.
TEST(OverlappingRuns, ResultsRunsAfterTheEndPostWholeReportsOnce) {
    constexpr int BALLOTS = 20000;
    for (const Overlap& o : OVERLAPS) {
        SCOPED_TRACE(o.what);
        TestNode node;
        node.write_standard_control(ELECT1);
        TestMessage other;  // the netmail directory must hold a message
        other.to = "Sysop";
        node.put_message("1.MSG", other);
        std::string ledger;
        for (int i = 0; i < BALLOTS; ++i) {
            ledger += std::string(i % 3 ? "YES" : "NO") + " Voter_" + std::to_string(i) +
                      " 2:" + std::to_string(300 + i / 1000) + "/" + std::to_string(i % 1000) +
                      ".0 pw" + std::to_string(i) + "\r\n";
        }
        node.dir().write("work/ELECT1.VOT", ledger);

        std::vector<RunResult> runs =
            overlapping_runs(node, o, {"-r", "ELECT1"}, {{"URNKEEP_CLOCK", AFTER}});
        int posting = 0;
        for (const RunResult& r : runs) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (r.out.find("posting result PKTs for area VOTES") != std::string::npos) ++posting;
        }
        EXPECT_EQ(posting, 1);

        const std::string res = node.read("work/ELECT1.RES");
        const std::string quo = node.read("work/ELECT1.QUO");
        EXPECT_NE(res.find("==================== Total 13333 ("), std::string::npos);
        EXPECT_NE(quo.find("============================== Total 20000\r\n"), std::string::npos);
        std::vector<std::string> packets = node.list("inbound");
        ASSERT_EQ(packets, (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
        std::string first = node.read("inbound/00000000.PKT");
        std::string second = node.read("inbound/00000001.PKT");
        EXPECT_EQ(packet_fault(first, "urnkeep result report"), "");
        EXPECT_EQ(packet_fault(second, "urnkeep quorum report"), "");
        EXPECT_TRUE(packet_report(first) == res) << "the results packet does not carry the report";
        EXPECT_TRUE(packet_report(second) == quo) << "the quorum packet does not carry the report";

        std::string log = node.read("urnkeep.log");
        const std::string posted = "ELECT1 : result packets created in area VOTES";
        size_t first_line = log.find(posted);
        ASSERT_NE(first_line, std::string::npos) << log;
        EXPECT_EQ(log.find(posted, first_line + posted.size()), std::string::npos) << log;
    }
}

// A move directory on another file system (a memory file system): every handled message ends
// up there once, and none is lost, however the scans overlap.
TEST(OverlappingRuns, ScansThatMoveToAnotherFileSystemLoseNoMessage) {
    struct stat shm_st, tmp_st;
    std::optional<TempDir> shm;
    {
        ScopedEnv on_shm("TMPDIR", "/dev/shm");
        if (::stat("/dev/shm", &shm_st) == 0 && S_ISDIR(shm_st.st_mode) &&
            ::access("/dev/shm", W_OK) == 0)
            shm.emplace();
    }
    TestNode probe;
    if (!shm || ::stat(probe.root().c_str(), &tmp_st) != 0 || tmp_st.st_dev == shm_st.st_dev)
        GTEST_SKIP() << "SKIPPED LOUDLY: no writable /dev/shm on a file system of its own; the "
                        "moves by copy under overlap did NOT run";

    int serial = 0;
    for (const Overlap& o : OVERLAPS) {
        SCOPED_TRACE(o.what);
        ++serial;
        TestNode node;
        Layout layout;
        layout.move = true;
        layout.election_move = true;
        Population p = build_election_node(node, layout, 120);
        // move/ and emove/ are directories on the memory file system; the census finds them
        // through links at their old places.
        for (const char* d : {"move", "emove"}) {
            std::string there = shm->path() + "/" + std::to_string(serial) + d;
            std::filesystem::create_directories(there);
            std::filesystem::remove(node.root() + "/" + d);
            std::filesystem::create_directory_symlink(there, node.root() + "/" + d);
            std::string ctl = node.read("urnkeep.CTL");
            std::string from = "MOVE " + node.root() + "/" + d + "\\";
            size_t at = ctl.find(from);
            ASSERT_NE(at, std::string::npos) << ctl;
            ctl.replace(at, from.size(), "MOVE " + there + "\\");
            node.write_control(ctl);
        }

        std::vector<RunResult> runs = overlapping_runs(node, o, {"-scan"}, {});
        for (const RunResult& r : runs) EXPECT_EQ(r.status, 0) << r.out << r.err;
        Census c = take_census(node, p);
        EXPECT_TRUE(c.faults.empty()) << census_text(c);
        EXPECT_TRUE(c.unmarked_unanswered.empty() && c.marked_unanswered.empty()) << census_text(c);
    }
}

}  // namespace
}  // namespace urnkeep::test

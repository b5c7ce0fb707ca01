// What a stopped run leaves, and what a run finds that it did not write, on the real binary:
// a second robot sharing the work directory, journals of another layout, damaged or naming
// files that are not the robot's, a directory where the journal belongs, two ballots of one
// voter in a batch killed before midnight, a move to another file system cut short, and a posting
// killed at each of its changes. Whatever the moment or the stranger, no request is left marked
// without its reply once the node's own robot has run again, no file that is not the robot's
// is removed, and a posting is both reports once or neither.
//
// How this can fail: a run that completes another robot's journal entries, or drops them; a
// recovery that removes what a journal names without looking whether it is the robot's own
// temporary file; a log line that says a directory was removed; an "already voted" given its
// name before the ballot it speaks of is on the disk; a batch decided before midnight and judged
// again after it, losing a ballot taken in time; a copy to another file system named and
// the original never removed; the two report packets named with a kill possible in between and
// nothing to name the second afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "ballot/reply_journal.h"
#include "e2e/election_node.h"
#include "e2e/file_checks.h"
#include "e2e/kill_runner.h"
#include "platform/dir_search.h"
#include "platform/format.h"
#include "platform/temp_file.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

#define REQUIRE_TRACING()                                                               \
    if (!tracing_available())                                                           \
    GTEST_SKIP() << "SKIPPED LOUDLY: this machine does not let a test trace its child " \
                    "(ptrace), so the moments of a kill cannot be chosen"

// True when the description of a change holds every one of `texts`.
bool holds_all(const std::string& change, const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
        if (change.find(t) == std::string::npos) return false;
    return true;
}

// The replies in netmail/ (files from the robot), by name, with their kinds.
std::map<std::string, std::string> replies(const TestNode& node, const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& name : node.list(dir)) {
        if (!platform::wildcard_match("*.MSG", name)) continue;
        std::string bytes = node.read(dir + "/" + name);
        if (bytes.compare(0, 14, std::string("urnkeep v1.23\0", 14)) == 0)
            out[name] = reply_kind_name(bytes);
    }
    return out;
}

bool marked(const TestNode& node, const std::string& rel) {
    std::string bytes = node.read(rel);
    return bytes.size() >= 190 && (static_cast<uint8_t>(bytes[186]) & 0x04);
}

const char* const ELECTION =
    "DEFINE ELECT1\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n CHOICES\nYES\nNO\nEND\n"
    " VALID all:all/all.all\nenddef\n";

// A second robot (another control file, another address and netmail directory, an election
// of its own) that shares the work directory finds the first one's journal of 32 requests in
// flight: it is refused, by its run and by --check, and touches nothing; the first robot's next
// scan then answers every request once.
TEST(LeftBehind, ASecondRobotSharingTheWorkDirectoryIsRefusedAndTheFirstFinishes) {
    REQUIRE_TRACING();
    ScopedEnv tmpdir("TMPDIR", memory_disk_tmpdir());
    const Layout layout{false, false, false, true, "", "urnkeep.log"};
    TestNode node;
    Population p = build_election_node(node, layout, 36);
    // Just before the first reply is named: a batch is marked, its ballots recorded.
    TracedRun t = run_traced_until(node, {"-scan"}, {}, [](const std::string& change) {
        return holds_all(change, {"rename", "/netmail/urnkeep.r"});
    });
    ASSERT_TRUE(t.killed) << t.killed_at;
    ASSERT_TRUE(node.exists("work/urnkeep.jnl"));
    const std::string journal = node.read("work/urnkeep.jnl");
    Census stopped = take_census(node, p);
    ASSERT_GE(stopped.marked_unanswered.size(), 1u) << census_text(stopped);

    std::filesystem::create_directory(node.root() + "/netmail2");
    TestMessage help = request_message("Jane Doe", 9, "%HELP", "");
    help.dest_net = 281;
    node.dir().write("netmail2/1.MSG", help.bytes());
    node.dir().write("b.ctl", "ADDRESS 2:281/1\nNETMAIL " + node.dos_dir("netmail2") +
                                  "\nWORKDIR " + node.dos_dir("work") + "\nLOG " + node.root() +
                                  "/b.log\nDEFINE OTHER\n FROM 2000.01.01\n TO 2099.12.31\n"
                                  " CHOICES\nA\nEND\n VALID all:all/all.all\nenddef\n");
    const std::string belongs = "belongs to the robot at 2:280/1.0";
    RunResult check = node.run({"--config", node.root() + "/b.ctl", "--check"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.err.find(belongs), std::string::npos) << check.err;
    RunResult b = node.run({"--config", node.root() + "/b.ctl", "-scan"});
    EXPECT_EQ(b.status, 2) << b.out << b.err;
    EXPECT_NE(b.err.find(belongs), std::string::npos) << b.err;
    EXPECT_NE(node.read("b.log").find(belongs), std::string::npos);
    EXPECT_EQ(node.read("work/urnkeep.jnl"), journal) << "the other robot changed the journal";
    EXPECT_EQ(node.read("netmail2/1.MSG"), help.bytes());

    RunResult a = node.run({"-scan"});
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    Census c = take_census(node, p);
    EXPECT_TRUE(c.faults.empty() && c.marked_unanswered.empty() && c.unmarked_unanswered.empty() &&
                c.recorded_unanswered.empty())
        << census_text(c);
    EXPECT_FALSE(node.exists("work/urnkeep.jnl"));
}

// Journals that no run of this robot wrote: the scan is refused with a line that says why (on
// the console, standard error and in the log), the journal and everything it names stay as they
// are, and no request is answered around it.
TEST(LeftBehind, AJournalThisRobotDidNotWriteIsKeptAndTheScanRefused) {
    TestMessage request = request_message("John Smith", 5, "ELECT1", "YES !pw");
    request.attr = 0x0004;  // marked by the run that was stopped
    const std::string head = request.bytes().substr(0, 190);
    const std::string id =
        sformat("%016llx", static_cast<unsigned long long>(header_identity(head)));
    // Garbage, another layout, entries in the layout of the version before that name a file
    // that is not a reply of this robot's (the ledger itself, a reply in another robot's
    // netmail directory), and damage before a whole entry.
    struct Case {
        const char* what;
        std::function<std::string(const std::string& root)> journal;
    } cases[] = {
        {"garbage",
         [](const std::string&) {
             return std::string(
                 "\x7f"
                 "ELF\x02\x01\x01\0\0\0\n\xff\xfe\n",
                 14);
         }},
        {"another layout",
         [&](const std::string& root) {
             return "urnkeep journal 9\nR\t" + root + "/netmail/1.MSG\t" + id + "\t0\tx\t1\n";
         }},
        {"an entry naming the ledger as its reply",
         [&](const std::string& root) {
             return "R\t" + root + "/netmail/1.MSG\t" + id + "\t0\t" + root + "/work/ELECT1.VOT\n";
         }},
        {"an entry of another netmail directory",
         [&](const std::string& root) {
             return "R\t" + root + "/othermail/1.MSG\t" + id + "\t0\t" + root +
                    "/othermail/urnkeep.r0a1b2c3d4e5\n";
         }},
        {"a line damaged before a whole one",
         [&](const std::string& root) {
             JournalEntry e;
             e.message = root + "/netmail/1.MSG";
             e.identity = header_identity(head);
             e.temp = root + "/netmail/urnkeep.r0a1b2c3d4e5";
             return std::string(JOURNAL_HEADER) + "\nR\t" + root + "/netmail/1.MSG\tzz\n" +
                    journal_line(e);
         }},
    };
    const std::string ledger = "NO Someone 2:280/9.0 x\r\nYES Other 2:280/8.0 y\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_standard_control(ELECTION);
        node.dir().write("work/ELECT1.VOT", ledger);
        node.put_message("1.MSG", request);
        node.put_message("2.MSG", request_message("Jane Doe", 6, "%HELP", ""));
        const std::string text = c.journal(node.root());
        node.dir().write("work/urnkeep.jnl", text);

        RunResult check = node.run({"--check"});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.err.find("a scan is refused until it is dealt with"), std::string::npos)
            << check.err;
        RunResult r = node.run({"-scan"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.out.find("scan refused: "), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("urnkeep: scan refused: "), std::string::npos) << r.err;
        EXPECT_NE(node.read("urnkeep.log").find("scan refused: "), std::string::npos);
        EXPECT_EQ(node.read("work/urnkeep.jnl"), text);
        EXPECT_EQ(node.read("work/ELECT1.VOT"), ledger);
        EXPECT_EQ(node.read("netmail/1.MSG"), request.bytes());
        EXPECT_FALSE(node.exists("netmail/3.MSG")) << "a request was answered around the journal";
    }
}

// The MSGID serial of a message.
unsigned long serial_of(const std::string& bytes) {
    size_t at = bytes.find("\x01MSGID: ");
    size_t end = bytes.find('\r', at);
    std::string line = bytes.substr(at, end - at);
    return std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
}

// Both serial files lost on a node that has run: no message is written (each request waits for
// a later run), the run says why with status 2, and so does --check; a serial put back by hand
// lets the next run go on after it.
TEST(LeftBehind, LostSerialFilesStopTheRepliesUntilASerialIsPutBack) {
    TestNode node;
    node.write_standard_control(ELECTION);
    node.put_message("1.MSG", request_message("Jane Doe", 6, "%HELP", ""));
    ASSERT_EQ(node.run({"-scan"}).status, 0);
    ASSERT_TRUE(node.exists("netmail/2.MSG"));
    ASSERT_TRUE(node.exists("work/urnkeep.own"));
    const unsigned long first = serial_of(node.read("netmail/2.MSG"));
    std::filesystem::remove(node.root() + "/work/urnkeep.msgid");
    std::filesystem::remove(node.root() + "/work/urnkeep.msgid2");
    const TestMessage next = request_message("John Smith", 5, "%HELP", "");
    node.put_message("3.MSG", next);

    RunResult r = node.run({"-scan"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("hold no MSGID serial"), std::string::npos) << r.err;
    EXPECT_NE(node.read("urnkeep.log").find("3.MSG not answered, left for a later run"),
              std::string::npos);
    EXPECT_EQ(node.read("netmail/3.MSG"), next.bytes());
    EXPECT_FALSE(node.exists("netmail/4.MSG"));
    RunResult check = node.run({"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find("hold no MSGID serial"), std::string::npos) << check.err;

    node.dir().write("work/urnkeep.msgid", sformat("%lx\r\n", first + 1000));
    ASSERT_EQ(node.run({"-scan"}).status, 0);
    ASSERT_TRUE(node.exists("netmail/4.MSG"));
    EXPECT_GT(serial_of(node.read("netmail/4.MSG")), first + 1000);
}

// A directory where the journal belongs is not the robot's to remove: the log says what it is,
// and nothing is answered until it is gone (no journal can be made there); then all is as usual.
TEST(LeftBehind, ADirectoryWhereTheJournalBelongsIsReportedNotClaimedRemoved) {
    TestNode node;
    node.write_standard_control(ELECTION);
    node.put_message("1.MSG", request_message("Jane Doe", 6, "%HELP", ""));
    std::filesystem::create_directory(node.root() + "/work/urnkeep.jnl");
    RunResult r = node.run({"-scan"});
    const std::string log = node.read("urnkeep.log");
    ASSERT_TRUE(std::filesystem::is_directory(node.root() + "/work/urnkeep.jnl"));
    EXPECT_EQ(log.find("is not a regular file, it is removed"), std::string::npos) << log;
    EXPECT_NE(log.find("work/urnkeep.jnl is a directory, not a journal"), std::string::npos) << log;
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(node.exists("netmail/2.MSG"));

    std::filesystem::remove(node.root() + "/work/urnkeep.jnl");
    EXPECT_EQ(node.run({"-scan"}).status, 0);
    EXPECT_TRUE(node.exists("netmail/2.MSG"));
}

// Two ballots of one voter in one batch at 23:59, the second an "already voted" of the first,
// and the scan killed at a moment of the batch; the next scan runs after midnight, when the
// election is over. No "already voted" is seen while the ballot it speaks of is not on the
// disk. The batch's lines are written and forced before its marks: once the first ballot's line
// is in the ledger the stopped run had decided, and its decisions stand (the ballot is in the
// ledger with its receipt, the second gets "already voted", as if the run had not been stopped),
// also when a line was added by hand or the results were posted meanwhile, since the ballot is
// in the ledger they were built from. Killed before the line, nothing was decided that anyone
// could see and both are "too late". Each request has exactly one reply, and nothing of the
// stopped run is left behind.
TEST(LeftBehind, ABatchDecidedBeforeMidnightStandsAfterAKill) {
    REQUIRE_TRACING();
    const std::string control =
        "DEFINE ELECT1\n AREA VOTES\n FROM 2026.12.01\n TO 2026.12.24\n CHOICES\nYES\nNO\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    const std::string other = "NO Jim_Beam 2:280/7.0 pw\r\n";  // a ballot of an earlier scan
    const std::string first = "YES John_Smith 2:280/5.0 first\r\n";
    struct Case {
        const char* what;
        std::string ledger;           // the ledger before the scan ("": none)
        std::vector<std::string> at;  // the kill comes before the first change holding these
        std::string changed;          // appended to the ledger by hand after the kill
        bool stands;                  // the batch's decisions stand
        bool posted = false;          // the results posted (-r) after the kill, after midnight
    };
    const Case cases[] = {
        {"before the ledger is created", "", {"ELECT1.VOT"}, "", false},
        {"before the line", other, {"write to", "ELECT1.VOT"}, "", false},
        {"before the first mark", "", {"write to", "netmail/1.MSG"}, "", true},
        // The first was decided; the second, judged again, finds the first in the ledger.
        {"before the second mark", other, {"write to", "netmail/2.MSG"}, "", true},
        {"before the first mark, a line then added by hand",
         other,
         {"write to", "netmail/1.MSG"},
         "YES Hand_Written 2:280/8.0 x\r\n",
         true},
        {"before the first mark, the results then posted",
         other,
         {"write to", "netmail/1.MSG"},
         "",
         true,
         true},
    };
    const std::map<std::string, std::string> before_midnight = {
        {"URNKEEP_CLOCK", std::to_string(utc_seconds(2026, 12, 24, 23, 59, 30))}};
    const std::map<std::string, std::string> after_midnight = {
        {"URNKEEP_CLOCK", std::to_string(utc_seconds(2026, 12, 25, 0, 1, 0))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_standard_control(control);
        if (!c.ledger.empty()) node.dir().write("work/ELECT1.VOT", c.ledger);
        node.put_message("1.MSG", request_message("John Smith", 5, "ELECT1", "YES !first"));
        node.put_message("2.MSG", request_message("John Smith", 5, "ELECT1", "NO !second"));
        TracedRun t =
            run_traced_until(node, {"-scan"}, before_midnight,
                             [&](const std::string& change) { return holds_all(change, c.at); });
        ASSERT_TRUE(t.killed);
        auto ledger = [&] {
            return node.exists("work/ELECT1.VOT") ? node.read("work/ELECT1.VOT") : "";
        };
        for (const auto& [name, kind] : replies(node, "netmail"))
            EXPECT_TRUE(kind != "ALREADY_VOTED" || ledger().find("2:280/5.0") != std::string::npos)
                << name << " says \"already voted\", and the ledger holds no ballot: " << ledger();
        if (!c.changed.empty()) node.dir().write("work/ELECT1.VOT", ledger() + c.changed);
        if (c.posted) {
            RunResult posted = node.run({"-r", "ELECT1"}, after_midnight);
            ASSERT_EQ(posted.status, 0) << posted.out << posted.err;
            ASSERT_TRUE(node.exists("work/ELECT1.FLG"));
        }

        RunResult r = node.run({"-scan"}, after_midnight);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::multiset<std::string> kinds;
        for (const auto& [name, kind] : replies(node, "netmail")) kinds.insert(kind);
        const std::string log = node.read("urnkeep.log");
        if (c.stands) {
            EXPECT_EQ(ledger(), c.ledger + first + c.changed);
            EXPECT_EQ(kinds, (std::multiset<std::string>{"ALREADY_VOTED", "RECEIPT"})) << log;
        } else {
            EXPECT_EQ(ledger(), c.ledger + c.changed);
            EXPECT_EQ(kinds, (std::multiset<std::string>{"TOO_LATE", "TOO_LATE"})) << log;
        }
        if (c.posted) {
            // The posted report counted the ballot that the receipt speaks of.
            EXPECT_NE(node.read("work/ELECT1.RES").find("first"), std::string::npos);
        }
        EXPECT_TRUE(marked(node, "netmail/1.MSG") && marked(node, "netmail/2.MSG"));
        for (const std::string& name : node.list("netmail"))
            EXPECT_FALSE(platform::is_temp_name(name, 'r')) << name << " left behind";
        EXPECT_FALSE(node.exists("work/urnkeep.jnl"));
    }
}

// A move to another file system killed after the copy got its name and before the original
// went: the next scan removes the original, so that each message is in one place.
TEST(LeftBehind, AMoveToAnotherFileSystemCutShortLeavesOneMessage) {
    REQUIRE_TRACING();
    ScopedEnv tmpdir("TMPDIR", memory_disk_tmpdir());
    const Layout layout{true, false, false, true, "", "urnkeep.log"};
    TestNode node;
    OtherDevice other(node);
    if (!other.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: no second file system for the move";
    Population p = build_election_node(node, layout, 36);
    bool copied = false;
    TracedRun t = run_traced_until(node, {"-scan"}, {}, [&copied](const std::string& change) {
        if (holds_all(change, {"rename", "urnkeep.m", "/move/"})) copied = true;
        return copied && holds_all(change, {"unlink", "/netmail/"});
    });
    ASSERT_TRUE(copied) << "no move by copy in the run";
    ASSERT_TRUE(t.killed) << t.killed_at;
    ASSERT_EQ(node.run({"-scan"}).status, 0);
    Census c = take_census(node, p);
    EXPECT_TRUE(c.faults.empty() && c.copies_left.empty() && c.marked_unanswered.empty())
        << census_text(c);
}

// A posting killed before each of its changes in turn, then another run (a scan or the same
// -r): both reports are in the inbound directory once or neither is, and the posting run after
// that leaves each there exactly once.
TEST(LeftBehind, APostingKilledAnywhereIsBothReportsOnceOrNeither) {
    REQUIRE_TRACING();
    ScopedEnv tmpdir("TMPDIR", memory_disk_tmpdir());
    const std::string control =
        "DEFINE PAST\n AREA VOTES\n FROM 2020.01.01\n TO 2020.12.31\n CHOICES\nYES\nNO\nEND\n"
        " VALID all:all/all.all\nenddef\n";
    auto build = [&](const TestNode& n) {
        n.write_standard_control(control);
        std::string ledger;
        for (int i = 1; i <= 20; ++i)
            ledger += (i % 3 ? "YES" : "NO") + sformat(" Voter_%d 2:300/%d.0 pw\r\n", i, i);
        n.dir().write("work/PAST.VOT", ledger);
        n.put_message("1.MSG", request_message("Jane Doe", 6, "%HELP", ""));
    };
    auto posted = [](const TestNode& n) {
        std::map<std::string, int> count;
        for (const std::string& name : n.list("inbound")) {
            if (!platform::wildcard_match("*.PKT", name)) continue;
            std::string bytes = n.read("inbound/" + name);
            ++count[packet_fault(bytes, "urnkeep result report").empty()   ? "results"
                    : packet_fault(bytes, "urnkeep quorum report").empty() ? "quorum"
                                                                           : "broken"];
        }
        return count;
    };
    std::vector<std::string> changes;
    {
        TestNode twin;
        build(twin);
        TracedRun whole = run_traced(twin, {"-r", "PAST"}, {}, 0);
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(posted(twin), (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
        changes = whole.all_changes;
    }
    for (long k = 1; k <= static_cast<long>(changes.size()); ++k) {
        const bool scan_next = k % 2 == 0;
        SCOPED_TRACE("killed before " + changes[static_cast<size_t>(k) - 1] + ", then " +
                     (scan_next ? "-scan" : "-r PAST"));
        TestNode node;
        build(node);
        TracedRun t = run_traced(node, {"-r", "PAST"}, {}, k);
        ASSERT_TRUE(t.killed);
        RunResult next = node.run(scan_next ? std::vector<std::string>{"-scan"}
                                            : std::vector<std::string>{"-r", "PAST"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        std::map<std::string, int> after = posted(node);
        EXPECT_EQ(after.count("broken"), 0u);
        EXPECT_EQ(after["results"], after["quorum"]) << "one report is posted without the other";
        EXPECT_LE(after["results"], 1);
        node.run({"-r", "PAST"});
        EXPECT_EQ(posted(node), (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
        if (::testing::Test::HasFailure()) return;  // one broken moment tells enough
    }
}

}  // namespace
}  // namespace urnkeep::test

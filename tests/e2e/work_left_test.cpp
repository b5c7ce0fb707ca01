// Runs that could not do all their work: a ledger, a work directory, an inbound directory, a
// report or a reply that cannot be written, an election that does not exist. Each run carries
// out everything else it was asked to do, names every failure on standard error with its file
// and the system's reason, and ends with status 3, "Some work could not be done", so that a
// scheduler hears of it even when standard output goes nowhere. The next run, with the fault
// mended, does what was left and ends with status 0.
//
// How this can fail: status 0 and "urnkeep successful." after a failure that only the log
// tells of; a failure with no line on standard error, or one without its reason; a run that
// stops at the first failure and leaves the rest of its switches undone; a request marked, or a
// posting marked done, although its reply or packets were not written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "e2e/file_checks.h"
#include "support/node.h"
#include "support/unwritable.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

const std::string WORK_LEFT = "urnkeep Error: Some work could not be done.\n";
const std::string SUCCESSFUL = "urnkeep successful.\n";

// Tue 22 Dec 2026 09:44:01 UTC, while ELECT1 is open; and a day after its end.
const std::map<std::string, std::string> OPEN = {
    {"URNKEEP_CLOCK", std::to_string(utc_seconds(2026, 12, 22, 9, 44, 1))}};
const std::map<std::string, std::string> OVER = {
    {"URNKEEP_CLOCK", std::to_string(utc_seconds(2027, 1, 1, 9, 44, 1))}};

const char* const ELECTION =
    "DEFINE ELECT1\n"
    "  AREA VOTES\n"
    "  FROM 2026.12.01\n"
    "  TO 2026.12.31\n"
    "  CHOICES\n"
    "YES\n"
    "NO\n"
    "END\n"
    "  VALID 2:280/all.all\n"
    "enddef\n";

bool marked(const TestNode& node, const std::string& name) {
    std::string bytes = node.read("netmail/" + name);
    return bytes.size() >= 190 && (static_cast<uint8_t>(bytes[186]) & ATTR_RECD);
}

// The lines of an LF text, without their line ends.
std::vector<std::string> lf_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// The last stamped line of the log's last section, which ends with an empty line.
std::string last_log_line(const TestNode& node) {
    std::vector<std::string> lines = crlf_lines(node.read("urnkeep.log"));
    if (lines.size() < 2 || !lines.back().empty()) return "?";
    const std::string& line = lines[lines.size() - 2];
    return line.size() > 12 ? line.substr(12) : line;
}

// A node with ELECT1 open, a ballot from John Smith at 2:280/5 in 1.MSG and a help request
// from Jane Doe at 2:280/6 in 2.MSG, both an hour old.
class WorkLeft : public ::testing::Test {
  protected:
    void SetUp() override {
        node.write_standard_control(ELECTION);
        const long hour_ago = static_cast<long>(::time(nullptr)) - 3600;
        node.put_message("1.MSG", request_message("John Smith", 5, "ELECT1", "YES !pw"), hour_ago);
        node.put_message("2.MSG", request_message("Jane Doe", 6, "%HELP", ""), hour_ago);
    }
    std::string path(const std::string& rel) const { return node.root() + "/" + rel; }
    // What every run that left work ends with.
    void expect_work_left(const RunResult& r) {
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        ASSERT_GE(r.out.size(), WORK_LEFT.size());
        EXPECT_EQ(r.out.substr(r.out.size() - WORK_LEFT.size()), WORK_LEFT) << r.out;
        EXPECT_EQ(last_log_line(node), "urnkeep Error: Some work could not be done  (errlev 3)");
    }
    void expect_done(const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_GE(r.out.size(), SUCCESSFUL.size());
        EXPECT_EQ(r.out.substr(r.out.size() - SUCCESSFUL.size()), SUCCESSFUL) << r.out;
    }

    TestNode node;
};

// A ledger that cannot be opened for writing, or read for its voters (not a file at all), is
// found before the ballot joins a batch: only the ballot waits. (A batch whose ledger fails when
// it is written is taken back whole: StoppedRun.ABatchThatCannotBeWrittenIsTakenBackWhole.)
TEST_F(WorkLeft, ALedgerThatMayNotBeWrittenLeavesItsBallotForALaterRun) {
    node.dir().write("work/ELECT1.VOT", "NO Jim_Beam 2:280/9.0 x\r\n");
    Unwritable ledger(path("work/ELECT1.VOT"));
    if (!ledger.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: the ledger cannot be made unwritable";
    RunResult r = node.run({"-scan"}, OPEN);
    expect_work_left(r);
    EXPECT_EQ(r.err, "urnkeep: " + path("work/ELECT1.VOT") + ": " + ledger.reason() +
                         " (ELECT1 : ERROR, ballot of John_Smith (2:280/5.0) not recorded, "
                         "ledger not written)\n");
    EXPECT_NE(r.out.find("1 messages processed out of 2\n"), std::string::npos) << r.out;
    // The help request is answered; the ballot waits, unmarked.
    EXPECT_FALSE(marked(node, "1.MSG"));
    EXPECT_TRUE(marked(node, "2.MSG"));
    EXPECT_TRUE(node.exists("netmail/3.MSG"));

    ledger.undo();
    r = node.run({"-scan"}, OPEN);
    expect_done(r);
    EXPECT_TRUE(marked(node, "1.MSG"));
    EXPECT_EQ(node.read("work/ELECT1.VOT"),
              "NO Jim_Beam 2:280/9.0 x\r\nYES John_Smith 2:280/5.0 pw\r\n");
}

TEST_F(WorkLeft, ALedgerThatIsNoFileLeavesItsBallotForALaterRun) {
    node.dir().mkdir("work/ELECT1.VOT");
    RunResult r = node.run({"-scan"}, OPEN);
    expect_work_left(r);
    EXPECT_EQ(r.err, "urnkeep: " + path("work/ELECT1.VOT") +
                         ": Is a directory (ELECT1 : ERROR, ballot of John_Smith (2:280/5.0) "
                         "not recorded, ledger not written)\n");
    // Whether its sender voted before cannot be told: the ballot waits, the help is answered.
    EXPECT_NE(r.out.find("1 messages processed out of 2\n"), std::string::npos) << r.out;
    EXPECT_FALSE(marked(node, "1.MSG"));
    EXPECT_TRUE(marked(node, "2.MSG"));
    EXPECT_TRUE(node.exists("netmail/3.MSG"));

    fs::remove(path("work/ELECT1.VOT"));
    r = node.run({"-scan"}, OPEN);
    expect_done(r);
    EXPECT_TRUE(marked(node, "1.MSG") && marked(node, "2.MSG"));
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
}

TEST_F(WorkLeft, AMissingWorkDirectoryLeavesEveryRequestForALaterRun) {
    fs::remove(path("work"));
    RunResult r = node.run({"-scan"}, OPEN);
    expect_work_left(r);
    const std::string journal = path("work/urnkeep.jnl");
    EXPECT_EQ(r.err, "urnkeep: " + journal + ": No such file or directory (can't create " +
                         journal + ": requests are left for a later run)\n");
    EXPECT_FALSE(marked(node, "1.MSG") || marked(node, "2.MSG"));
    EXPECT_FALSE(node.exists("netmail/3.MSG"));

    fs::create_directory(path("work"));
    r = node.run({"-scan"}, OPEN);
    expect_done(r);
    EXPECT_TRUE(marked(node, "1.MSG") && marked(node, "2.MSG"));
}

TEST_F(WorkLeft, AReplyThatCannotBeCreatedIsSaidOnTheConsoleAndItsRequestWaits) {
    // A first run makes the lock file, which the run needs in the netmail directory.
    node.write_standard_control(std::string(ELECTION) + "DEFINE OTHER\n  TO 2026.12.31\nenddef\n");
    ASSERT_EQ(node.run({"-r", "OTHER"}, OPEN).status, 0);
    ASSERT_TRUE(node.exists("netmail/urnkeep.lck"));
    // The messages in it can still be marked; no file can be made there.
    Unwritable frozen(path("netmail"));
    if (!frozen.ok())
        GTEST_SKIP() << "SKIPPED LOUDLY: the netmail directory cannot be made to refuse new files";
    RunResult r = node.run({"-scan"}, OPEN);
    frozen.undo();
    expect_work_left(r);
    // The seed's console line for each reply, and one line on standard error for each.
    const std::string prefix = "Error opening " + path("netmail/urnkeep.r");
    size_t first = r.out.find(prefix);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(prefix, first + 1), std::string::npos) << r.out;
    std::vector<std::string> err = lf_lines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(err[i].rfind("urnkeep: " + path("netmail/urnkeep.r"), 0), 0u) << err[i];
        EXPECT_NE(err[i].find(": " + frozen.reason() + " (can't open "), std::string::npos)
            << err[i];
    }
    // The scan stamp cannot be renewed either: the next scan looks at the messages again.
    EXPECT_EQ(err[2], "urnkeep: " + path("netmail/urnkeep.tim") + ": " + frozen.reason() +
                          " (can't renew " + path("netmail/urnkeep.tim") +
                          ", the next scan goes by the old one)");
    EXPECT_FALSE(marked(node, "1.MSG") || marked(node, "2.MSG"));

    r = node.run({"-scan"}, OPEN);
    expect_done(r);
    EXPECT_TRUE(marked(node, "1.MSG") && marked(node, "2.MSG"));
}

TEST_F(WorkLeft, AMissingInboundDirectoryIsNotPostedAndTheNextRunPosts) {
    node.dir().write("work/ELECT1.VOT", "YES John_Smith 2:280/5.0 pw\r\n");
    fs::remove(path("inbound"));
    RunResult r = node.run({"-r", "ELECT1"}, OVER);
    expect_work_left(r);
    // The seed's console lines, and the reason of each on standard error.
    for (const char* pkt : {"00000000.PKT", "00000001.PKT"}) {
        const std::string packet = path("inbound/") + pkt;
        EXPECT_NE(r.out.find("Error opening " + packet + " in function mkpacket\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find("urnkeep: " + packet + ": No such file or directory"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(lf_lines(r.err).size(), 2u) << r.err;
    // The reports are built; the election is not marked posted.
    EXPECT_TRUE(node.exists("work/ELECT1.RES") && node.exists("work/ELECT1.QUO"));
    EXPECT_FALSE(node.exists("work/ELECT1.FLG"));

    fs::create_directory(path("inbound"));
    r = node.run({"-r", "ELECT1"}, OVER);
    expect_done(r);
    EXPECT_EQ(node.list("inbound"), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
}

TEST_F(WorkLeft, AQuorumReportThatCannotBeCreatedIsSaidAsBefore) {
    node.dir().write("work/ELECT1.VOT", "YES John_Smith 2:280/5.0 pw\r\n");
    node.dir().mkdir("work/ELECT1.QUO");
    RunResult r = node.run({"-r", "ELECT1"}, OVER);
    expect_work_left(r);
    EXPECT_EQ(r.err, "urnkeep: " + path("work/ELECT1.QUO") +
                         ": Is a directory\n"
                         "can't open .QUO file: Is a directory\n");
    EXPECT_NE(node.read("urnkeep.log").find("  ELECT1 : ERROR, report not created\r\n"),
              std::string::npos);
    EXPECT_TRUE(node.list("inbound").empty());
    EXPECT_FALSE(node.exists("work/ELECT1.FLG"));
}

// A run goes on after a failure: the unknown election and the missing name are said, the scan
// and the election after them are carried out, and the run ends with status 3.
TEST_F(WorkLeft, UnknownElectionsAreFailuresAndTheOtherSwitchesAreCarriedOut) {
    node.dir().write("work/ELECT1.VOT", "NO Jim_Beam 2:280/9.0 x\r\n");
    RunResult r = node.run({"-r", "NOPE", "-scan", "-r", "ELECT1", "-r"}, OPEN);
    expect_work_left(r);
    EXPECT_EQ(r.err,
              "urnkeep: -r NOPE: no such election\n"
              "urnkeep: -r: no election named\n");
    EXPECT_NE(r.out.find("2 messages processed out of 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Creating results for ELECT1\n"), std::string::npos) << r.out;
    EXPECT_TRUE(marked(node, "1.MSG") && marked(node, "2.MSG"));
}

// A run that refused its work (here a scan that finds a journal it cannot read) ends with
// status 2 even when other work failed as well: the refusal is what the sysop must see to.
TEST_F(WorkLeft, ARefusalOutweighsWorkLeft) {
    node.dir().write("work/urnkeep.jnl", "not a journal\n");
    RunResult r = node.run({"-scan", "-r", "NOPE"}, OPEN);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("scan refused: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("urnkeep: -r NOPE: no such election\n"), std::string::npos) << r.err;
}

// An election with no ballot yet has no report: nothing failed, and the daily results run of a
// new election does not end with status 3.
TEST_F(WorkLeft, AnElectionWithoutBallotsIsNoFailure) {
    RunResult r = node.run({"-r", "ELECT1"}, OPEN);
    expect_done(r);
    EXPECT_NE(node.read("urnkeep.log").find("  ELECT1 : ERROR, report not created\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace urnkeep::test

#include "ballot/ledger.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "config/address.h"
#include "platform/file_ops.h"
#include "platform/posix_file_system.h"
#include "results/report_ledger.h"
#include "support/node.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// Records one ballot as a batch of one does: its line noted in the voter index, then appended
// and forced to disk; on a failure the index is forgotten (the ledger takes back the line).
platform::Status append_ballot(platform::FileSystem& fs, Ledger& ledger, const std::string& choice,
                               const std::string& voter_name, const NodeAddress& sender,
                               const std::string& password) {
    const std::string line = ballot_line(choice, voter_name, sender, password);
    note_ballot(fs, ledger, line);
    platform::Status s = open_ledger(fs, ledger).status;
    if (s.ok()) s = write_ballot_lines(fs, ledger, line + "\n");
    if (!s.ok()) take_back_lines(ledger, -1);
    return s;
}

class LedgerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cfg.work_dir = dir.path() + "/";
        cfg.my_address = NodeAddress{2, 280, 1, 0};
        election.name = "ELECT1";
        ledger = fresh();
    }

    // The same election's ledger afresh, so that it is read from disk again.
    Ledger fresh() const { return ledger_of(cfg, election); }

    test::TempDir dir;
    platform::PosixFileSystem posix;
    Config cfg;
    Election election;
    Ledger ledger;
};

TEST_F(LedgerTest, LineFormat) {
    EXPECT_FALSE(dir.exists("ELECT1.VOT"));
    ASSERT_TRUE(
        append_ballot(posix, ledger, "Yes", "First Middle Last", {1, 234, 56, 0}, "secret").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"), "Yes First_Middle_Last 1:234/56.0 secret\r\n");

    ASSERT_TRUE(
        append_ballot(posix, ledger, "no", "Jane Doe", {1, 100, 7, 3}, "[missing_password]").ok());
    ASSERT_TRUE(append_ballot(posix, ledger, "", "Null Voter", {2, 280, 5, 0}, "").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"),
              "Yes First_Middle_Last 1:234/56.0 secret\r\n"
              "no Jane_Doe 1:100/7.3 [missing_password]\r\n"
              " Null_Voter 2:280/5.0 \r\n");
    EXPECT_EQ(ledger_path(cfg, election), dir.path() + "/ELECT1.VOT");
}

TEST_F(LedgerTest, VoterTextCannotForgeALine) {
    struct Case {
        std::string choice, name, password, line;
    } cases[] = {
        {"Yes", "Eve\r\nYes Bob 2:280/9.0 x", "pw", "Yes Eve__Yes_Bob_2:280/9.0_x 1:1/1.0 pw"},
        {"Yes", "Eve", "pw\nYes Bob 2:280/9.0 x", "Yes Eve 1:1/1.0 pw_Yes Bob 2:280/9.0 x"},
        {"Yes", "Eve", "pw\rNo", "Yes Eve 1:1/1.0 pw_No"},
        {"Yes", "Tab\tName", "pw", "Yes Tab_Name 1:1/1.0 pw"},
        {"Yes", std::string("Nul\0Name", 8), "pw", "Yes Nul_Name 1:1/1.0 pw"},
        {"Yes", "Eve",
         "pw\x1a"
         "hidden",
         "Yes Eve 1:1/1.0 pw_hidden"},  // Ctrl-Z ends a text file
        {"Ye\ts", "Eve", std::string("p\0w", 3), "Ye_s Eve 1:1/1.0 p_w"},
        {"Yes", "\x01MSGID: 1:1/1 1", "pw", "Yes _MSGID:_1:1/1_1 1:1/1.0 pw"},  // no kludge
        {"Yes", "", "pw", "Yes _ 1:1/1.0 pw"},
        {"Yes", "   ", "pw", "Yes ___ 1:1/1.0 pw"},
    };
    for (const Case& c : cases) {
        test::TempDir work;
        cfg.work_dir = work.path() + "/";
        Ledger e = fresh();
        ASSERT_TRUE(append_ballot(posix, e, c.choice, c.name, {1, 1, 1, 0}, c.password).ok());
        EXPECT_EQ(work.read("ELECT1.VOT"), c.line + "\r\n") << c.line;
        Ledger again = fresh();
        EXPECT_EQ(has_voted(posix, again, {2, 280, 9, 0}), 0) << c.line;
        EXPECT_EQ(has_voted(posix, again, {1, 1, 1, 0}), 1) << c.line;
    }
}

TEST_F(LedgerTest, HasVotedWithoutLedger) {
    EXPECT_EQ(has_voted(posix, ledger, {1, 234, 56, 0}), 0);
    EXPECT_FALSE(ledger.voters.loaded);
    // The first ballot creates the ledger; the next test reads it.
    ASSERT_TRUE(append_ballot(posix, ledger, "Yes", "A B", {1, 234, 56, 0}, "x").ok());
    EXPECT_EQ(has_voted(posix, ledger, {1, 234, 56, 0}), 1);
}

// The voters are read in large pieces: lines that run over the end of a piece, CR LF and a
// CR inside a line written by hand, a Ctrl-Z that ends the file and a last line without its
// line end are read as a text-mode line reader reads them.
TEST_F(LedgerTest, VotersAreReadAsALineReaderReadsThem) {
    std::string text;
    // About 70 000 bytes of lines, so that one of them runs over the first piece of 64 KiB.
    int lines = 0;
    for (int i = 1; text.size() < 70000; lines = i++)
        text += "YES Voter_" + std::to_string(i) + " 1:" + std::to_string(i % 30000) + "/" +
                std::to_string(i / 30000) + ".0 password\r\n";
    text += "NO Hand\r_Written 2:280/3\r.0 x\r\n";  // a CR inside the address: dropped
    text += "NO Last 2:280/4.0";                    // no line end
    text += "\x1aNO After_The_End 2:280/5.0 x\r\n";
    dir.write("ELECT1.VOT", text);
    Ledger e = fresh();
    for (int i = 1; i <= lines; ++i)
        ASSERT_EQ(
            has_voted(posix, e,
                      {1, static_cast<int16_t>(i % 30000), static_cast<int16_t>(i / 30000), 0}),
            1)
            << i;
    EXPECT_EQ(has_voted(posix, e, {2, 280, 3, 0}), 1);
    EXPECT_EQ(has_voted(posix, e, {2, 280, 4, 0}), 1);
    EXPECT_EQ(has_voted(posix, e, {2, 280, 5, 0}), 0);
    EXPECT_EQ(has_voted(posix, e, {2, 280, 6, 0}), 0);
}

TEST_F(LedgerTest, HasVotedMatchesTheAddressOnly) {
    dir.write("ELECT1.VOT", test::fixture("ledger/ELECT1.VOT"));
    struct Case {
        NodeAddress sender;
        int voted;
    } cases[] = {
        {{2, 280, 5, 0}, 1},
        {{2, 280, 5, 1}, 0},  // a point of a voter's node is another voter
        {{1, 280, 5, 0}, 0},
        {{2, 280, 6, 0}, 1},
        {{2, 280, 7, 0}, 1},  // lines that begin with
                              // comment
        {{2, 280, 8, 0}, 1},
        {{2, 280, 9, 0}, 1},  // characters count all the same
        {{1, 100, 7, 3}, 1},
        {{1, 100, 7, 0}, 0},  // an empty choice
        {{3, 1, 2, 3}, 1},
        {{3, -5, 0, 0}, 1},  // "all" in a line matches anything
        {{2, 281, 4, 0}, 1},
        {{2, 281, 4, 77}, 1},
        {{2, 281, 5, 0}, 0},
        {{2, 280, 10, 0}, 0},
    };
    for (const Case& c : cases) {
        Ledger e = fresh();
        EXPECT_EQ(has_voted(posix, e, c.sender), c.voted) << address_text(c.sender);
        // Asked again of the same record, from what it remembers, the answer is the same.
        EXPECT_EQ(has_voted(posix, e, c.sender), c.voted) << address_text(c.sender);
        EXPECT_TRUE(e.voters.loaded);
    }
}

TEST_F(LedgerTest, AddressesWithNegativePartsAreFoundAgain) {
    // A header may carry any 16-bit value; the ledger writes them signed, and the voter must be
    // found again, or the same sender could vote any number of times. A written -1 is a value,
    // not a wildcard: it does not make every other node of the net a voter.
    ASSERT_TRUE(append_ballot(posix, ledger, "Yes", "Odd Node", {2, 280, -509, 0}, "pw").ok());
    ASSERT_TRUE(append_ballot(posix, ledger, "Yes", "Max Net", {2, -1, 5, 0}, "pw").ok());
    ASSERT_TRUE(append_ballot(posix, ledger, "Yes", "Wrapped", {-25536, 1, 2, -3}, "pw").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"),
              "Yes Odd_Node 2:280/-509.0 pw\r\nYes Max_Net 2:-1/5.0 pw\r\n"
              "Yes Wrapped -25536:1/2.-3 pw\r\n");
    struct Case {
        NodeAddress sender;
        int voted;
    } cases[] = {
        {{2, 280, -509, 0}, 1},  {{2, 280, 509, 0}, 0}, {{2, 280, 0, 0}, 0},
        {{2, -1, 5, 0}, 1},      {{2, 280, 5, 0}, 0},   {{2, 7, 5, 0}, 0},
        {{-25536, 1, 2, -3}, 1}, {{25536, 1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        Ledger e = fresh();
        EXPECT_EQ(has_voted(posix, e, c.sender), c.voted) << address_text(c.sender);
        EXPECT_EQ(has_voted(posix, ledger, c.sender), c.voted)
            << "remembered: " << address_text(c.sender);
    }
}

TEST_F(LedgerTest, RememberedVotersFollowAppends) {
    dir.write("ELECT1.VOT", test::fixture("ledger/ELECT1.VOT"));
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 20, 0}), 0);
    ASSERT_TRUE(append_ballot(posix, ledger, "Yes", "New Voter", {2, 280, 20, 0}, "pw").ok());
    ASSERT_TRUE(append_ballot(posix, ledger, "No", "Other", {2, 280, 21, 2}, "pw").ok());
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 20, 0}), 1);
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 21, 2}), 1);
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 21, 0}), 0);
    // Exactly what a fresh reading of the file says.
    for (NodeAddress a :
         {NodeAddress{2, 280, 20, 0}, NodeAddress{2, 280, 21, 2}, NodeAddress{2, 280, 21, 0}}) {
        Ledger e = fresh();
        EXPECT_EQ(has_voted(posix, e, a), has_voted(posix, ledger, a)) << address_text(a);
    }
}

TEST_F(LedgerTest, LongLinesAreReadWhole) {
    // A password long enough that a 199-character reader would take its tail for a ballot
    // of its own, with the forged address at the start of the second piece.
    std::string line = "Yes Eve 2:280/5.0 ";
    line += std::string(199 - line.size(), 'p');
    line += "Yes Bob 2:280/99.0 x";
    dir.write("ELECT1.VOT", line + "\r\n");
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 99, 0}), 0);
    EXPECT_EQ(has_voted(posix, ledger, {2, 280, 5, 0}), 1);

    // The reports read it whole too.
    ReportBallots ballots;
    ASSERT_TRUE(load_ballots(posix, ledger_path(cfg, election), ballots).ok());
    ASSERT_EQ(ballots.size(), 1u);
    EXPECT_EQ(ballots.fields(0).password, line.substr(18));
    EXPECT_EQ(split_ledger_line(line).password, line.substr(18));
}

TEST_F(LedgerTest, ReadForTheReports) {
    ReportBallots ballots;
    EXPECT_FALSE(load_ballots(posix, ledger_path(cfg, election), ballots).ok());
    EXPECT_TRUE(ballots.empty());

    dir.write("ELECT1.VOT", test::fixture("ledger/ELECT1.VOT"));
    ASSERT_TRUE(load_ballots(posix, ledger_path(cfg, election), ballots).ok());
    ASSERT_EQ(ballots.size(), 8u);
    BallotFields first = ballots.fields(0), null_vote = ballots.fields(5);
    EXPECT_EQ(first.choice, "Yes");
    EXPECT_EQ(first.password, "secret");  // no CR left
    EXPECT_EQ(null_vote.choice, "");
    EXPECT_EQ(null_vote.name, "Null_Voter");
    EXPECT_EQ(null_vote.address, "1:100/7.3");
    EXPECT_EQ(null_vote.password, "");
}

TEST(SplitLedgerLine, Fields) {
    struct Case {
        const char* line;
        LedgerLine want;
    } cases[] = {
        {"Yes John_Smith 2:280/5.0 secret", {"Yes", "John_Smith", "2:280/5.0", "secret"}},
        {" Null_Voter 1:100/7.3 ", {"", "Null_Voter", "1:100/7.3", ""}},
        {"Yes A 1:1/1.0 pass with spaces", {"Yes", "A", "1:1/1.0", "pass with spaces"}},
        {"Yes A 1:1/1.0", {"Yes", "A", "1:1/1.0", ""}},
        {"Yes", {"Yes", "", "", ""}},
        {"", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        LedgerLine l = split_ledger_line(c.line);
        EXPECT_EQ(l.choice, c.want.choice) << c.line;
        EXPECT_EQ(l.name, c.want.name) << c.line;
        EXPECT_EQ(l.address, c.want.address) << c.line;
        EXPECT_EQ(l.password, c.want.password) << c.line;
    }
}

// The ledger stays open for the run; what happens to the file meanwhile must not cost a ballot
// or join two lines.
TEST_F(LedgerTest, AppendsFollowTheFileAsItIsNow) {
    // A last line written by hand without its line end is ended first.
    dir.write("ELECT1.VOT", "YES Sysop 2:280/1.0 pw");
    ASSERT_TRUE(append_ballot(posix, ledger, "NO", "Jane", {2, 280, 7, 0}, "x").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"), "YES Sysop 2:280/1.0 pw\r\nNO Jane 2:280/7.0 x\r\n");

    // Removed by hand during the run: the next ballot starts a new ledger instead of going into
    // the file that has no name left.
    ASSERT_TRUE(platform::remove_file(posix, dir.path() + "/ELECT1.VOT").ok());
    ASSERT_TRUE(append_ballot(posix, ledger, "YES", "Joe", {2, 280, 8, 0}, "y").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"), "YES Joe 2:280/8.0 y\r\n");

    // Replaced by another file under the same name: the new file gets the line.
    dir.write("ELECT1.NEW", "NO Ann 2:280/9.0 z\r\n");
    ASSERT_EQ(::rename((dir.path() + "/ELECT1.NEW").c_str(), (dir.path() + "/ELECT1.VOT").c_str()),
              0);
    ASSERT_TRUE(append_ballot(posix, ledger, "YES", "Bob", {2, 280, 10, 0}, "w").ok());
    EXPECT_EQ(dir.read("ELECT1.VOT"), "NO Ann 2:280/9.0 z\r\nYES Bob 2:280/10.0 w\r\n");
}

// A line that can only be written in part (the file may grow no further: a full disk) is taken
// back whole, and the next append, with room again, writes a whole line of its own.
TEST_F(LedgerTest, HalfWrittenLineIsTakenBack) {
    const std::string old = "YES Old_Voter 2:280/5.0 pw\r\n";
    dir.write("ELECT1.VOT", old);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Room for ten more bytes: the write stops in the middle of the line.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        rlimit tight = limit;
        tight.rlim_cur = old.size() + 10;
        if (::setrlimit(RLIMIT_FSIZE, &tight) != 0) ::_exit(90);
        if (append_ballot(posix, ledger, "NO", "Cut_Short", {2, 280, 6, 0}, "secret").ok())
            ::_exit(91);
        if (has_voted(posix, ledger, {2, 280, 6, 0})) ::_exit(92);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(93);
        if (!append_ballot(posix, ledger, "NO", "Again", {2, 280, 6, 0}, "secret").ok())
            ::_exit(94);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("ELECT1.VOT"), old + "NO Again 2:280/6.0 secret\r\n");
}

}  // namespace
}  // namespace urnkeep

// What the sysop is told: `urnkeep --check` on good and bad nodes, the lines on standard error
// that name the file and the reason of a failure, and results that do not wait for netmail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/format.h"
#include "support/node.h"

namespace urnkeep {
namespace {

using test::RunResult;
using test::TestMessage;
using test::TestNode;

// Tue 22 Dec 2026 09:44:01 UTC.
const std::map<std::string, std::string> CLOCK = {
    {"URNKEEP_CLOCK", std::to_string(test::utc_seconds(2026, 12, 22, 9, 44, 1))}};

// The node's directory is known only at run time, so @ROOT@ stands for it here and with_root()
// puts the path in before the text goes into a control file.
const std::string ELECTION =
    "DEFINE ELECT1\n"
    "  AREA VOTES\n"
    "  FROM 2026.12.01\n"
    "  TO 2026.12.31\n"
    "  INFO " +
    std::string("@ROOT@/texts/info.txt\n") +
    "  CHOICES\n"
    "YES\n"
    "NO\n"
    "END\n"
    "  VALID 2:280/* 1:*/*.*\n"
    "  PRIVATE\n"
    "enddef\n";

// Replaces each placeholder, whose length is the 6 below. Every search starts again at the
// beginning, so the loop ends only because the root path does not itself contain @ROOT@.
std::string with_root(std::string text, const TestNode& node) {
    for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;)
        text.replace(at, 6, node.root());
    return text;
}

// Every file below the node's root with its bytes, size and modification time, and every
// directory: what a run that writes nothing leaves exactly as it was.
std::map<std::string, std::string> snapshot(const TestNode& node) {
    // The key is the path below the root, so comparing two snapshots shows a file that came or
    // went as well as one that changed.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(node.root())) {
        std::string rel = e.path().string().substr(node.root().size());
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        // The time is kept to the nanosecond and for directories too: a file created and removed
        // again during a run still changes the time of its directory. lstat describes a symbolic
        // link itself and not its target.
        std::string what = sformat("%o %ld.%09ld", st.st_mode, static_cast<long>(st.st_mtim.tv_sec),
                                   st.st_mtim.tv_nsec);
        // rel begins with a slash, which is dropped because node.read() is given paths relative to
        // the root.
        if (S_ISREG(st.st_mode)) what += " " + node.read(rel.substr(1));
        out[rel] = what;
    }
    return out;
}

// A node on which --check has nothing to report: the text files named in the control file exist,
// the netmail directory holds a message, and ELECT1 has a ledger of two lines. Tests change single
// files from there.
class GoodNode : public ::testing::Test {
  protected:
    void SetUp() override {
        node.dir().mkdir("texts");
        node.dir().write("texts/info.txt", "About the vote.\r\n");
        node.write_standard_control("HELPTEXT " + node.root() + "/texts/info.txt\n" +
                                    with_root(ELECTION, node));
        node.put_message("1.MSG", TestMessage{});
        node.dir().write("work/ELECT1.VOT",
                         "YES John_Smith 2:280/5.0 pw\r\nNO Jane_Doe 1:100/7.3 pw2\r\n");
    }
    TestNode node;
};

// The first run is compared as a whole, down to the spacing. The later runs change only the posted
// marker or the clock and look at the state at the end of the election line.
TEST_F(GoodNode, CheckFindsNothingWritesNothingAndSaysWhatTheNodeWillDo) {
    auto before = snapshot(node);
    RunResult r = node.run({"--check"}, CLOCK);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // This has to come before the test writes its own ELECT1.FLG below, which would change the
    // snapshot.
    EXPECT_EQ(snapshot(node), before);
    EXPECT_FALSE(node.exists("urnkeep.log"));
    const std::string root = node.root();
    EXPECT_EQ(r.out,
              "address  2:280/1.0\n"
              "netmail  " +
                  root +
                  "/netmail\n"
                  "work     " +
                  root +
                  "/work\n"
                  "inbound  " +
                  root +
                  "/inbound\n"
                  "move     (none)\n"
                  "log      " +
                  root +
                  "/urnkeep.log\n"
                  "origin   < urnkeep default origin >\n"
                  "texts    HELPTEXT=" +
                  root +
                  "/texts/info.txt\n"
                  "\n"
                  "election ELECT1 (line 7): 2026.12.01 to 2026.12.31, open\n"
                  "  choices  YES NO\n"
                  "  options  private\n"
                  "  voters   2 valid, 0 rejected\n"
                  "  area     VOTES\n"
                  "  ballots  2\n"
                  "  texts    INFO=" +
                  root + "/texts/info.txt\n");

    // --config names the file; the state follows the clock and the posted marker.
    node.dir().write("work/ELECT1.FLG", "");
    // The clock still says 22 December, inside the period of the election, so this shows that an
    // existing ELECT1.FLG, even an empty one, takes precedence over "open".
    r = node.run({"--config", root + "/urnkeep.CTL", "--check"}, CLOCK);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("2026.12.31, posted\n"), std::string::npos) << r.out;
    ::unlink((root + "/work/ELECT1.FLG").c_str());
    // With the marker removed the dates alone decide: this clock is three days past TO, and the
    // next one is three days before FROM.
    r = node.run({"--check"}, {{"URNKEEP_CLOCK", "1798977600"}});  // 2027-01-03
    EXPECT_NE(r.out.find("2026.12.31, over\n"), std::string::npos) << r.out;
    r = node.run({"--check"}, {{"URNKEEP_CLOCK", "1795867200"}});  // 2026-11-28
    EXPECT_NE(r.out.find("2026.12.31, not started\n"), std::string::npos) << r.out;
}

TEST_F(GoodNode, WildcardsLetVotersIn) {
    // 2:280/* takes every node of net 280, 1:*/*.* every node and point of zone 1.
    TestMessage from_zone1;
    from_zone1.subject = "ELECT1";
    // The literal is split after \x01 because F is a hexadecimal digit and would otherwise be read
    // as part of the escape. INTL and FMPT together make the sender 1:100/7.3.
    from_zone1.body =
        "\x01INTL 2:280/1 1:100/7\r\x01"
        "FMPT 3\rYES !pw\r" +
        std::string(1, '\0');
    // Empties the ledger written by SetUp, so that the comparison below holds only the ballots
    // this run accepts.
    node.dir().write("work/ELECT1.VOT", "");
    node.put_message("2.MSG", from_zone1);
    // The second ballot carries neither INTL nor FMPT, and its ledger line shows the sender
    // 2:280/5.0. It is named 3.MSG, and the expected ledger has it after the ballot from 2.MSG.
    TestMessage from_net280 = from_zone1;
    from_net280.body = std::string("NO !pw\r") + '\0';
    node.put_message("3.MSG", from_net280);
    RunResult r = node.run({"-scan"}, CLOCK);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(node.read("work/ELECT1.VOT"),
              "YES John_Smith 1:100/7.3 pw\r\nNO John_Smith 2:280/5.0 pw\r\n");
}

// One control file with a problem on nearly every line, whose complaints are compared as one text.
// A change in the wording or the order of the messages therefore fails here.
TEST(Check, EveryKindOfProblemOnStandardErrorAndStatus1) {
    TestNode node;
    const std::string root = node.root();
    const std::string ctl = root + "/urnkeep.CTL";
    ::chmod((root + "/inbound").c_str(), 0555);
    // The numbers in the comments are the line numbers of the control file, which come back as the
    // :N: of each expected message. A line put in between shifts all those after it.
    node.write_control(
        "ADDRESS 2:280/1\n"  // 1
        "NETMAIL " +
        root +
        "/netmail\n"  // 2: empty
        "WORKDIR " +
        root +
        "/nosuch\n"  // 3
        "INBOUND " +
        root +
        "/inbound\n"  // 4: not writable
        "LOG " +
        root +
        "/nolog/u.log\n"  // 5
        "HELPTEXT " +
        root +
        "/none.txt\n"                  // 6
        "STATUS K ; kill once sent\n"  // 7
        "DEFINE ELECTION1\n"           // 8
        "  TO 27.03.15\n"              // 9
        "  PROCESSSENT\n"              // 10
        "enddef\n");                   // 11
    // A snapshot includes the file modes, so both are taken while inbound has mode 0555; the mode
    // is put back only after the comparison.
    auto before = snapshot(node);
    RunResult r = node.run({"--check"}, CLOCK);
    EXPECT_EQ(snapshot(node), before);
    ::chmod((root + "/inbound").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want = {
        ctl + ":2: warning: no message in the netmail directory " + root +
            "/netmail: a run that scans ends with status 1",
        ctl + ":3: error: WORKDIR " + root + "/nosuch: No such file or directory",
        ctl + ":5: error: LOG " + root + "/nolog/u.log: its directory " + root +
            "/nolog: No such file or directory",
        ctl + ":6: error: HELPTEXT " + root + "/none.txt: No such file or directory",
        ctl +
            ":7: error: a comment after STATUS is read as attribute letters: \"K ; kill once "
            "sent\"",
        ctl +
            ":8: error: the election name ELECTION1 is longer than 8 characters: it is cut to "
            "ELECTION",
        ctl +
            ":8: error: ELECTION has no AREA: its results will be marked posted and never "
            "posted",
        ctl +
            ":8: error: ELECTION has no choice and neither NULLOK nor UNLISTEDOK: every "
            "ballot is refused",
        ctl +
            ":9: error: TO 27.03.15: the year has two digits; write the date as yyyy.mm.dd "
            "(2027.03.15)",
        ctl +
            ":10: error: PROCESSSENT is an outer keyword; inside a definition block it acts "
            "as PRIVATE",
    };
    if (::geteuid() != 0) {  // root may write anywhere
        want.insert(want.begin() + 2,
                    ctl + ":4: error: INBOUND " + root + "/inbound: Permission denied");
    }
    std::string err;
    for (const std::string& l : want) err += l + "\n";
    EXPECT_EQ(r.err, err);

    // A control file that is not there.
    r = node.run({"--check", "--config", root + "/nothing.ctl"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + root + "/nothing.ctl: No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

// The complaints follow the order of the arguments. The last -r has nothing after it, which is
// reported differently from a name that is not defined.
TEST(Diagnostics, ArgumentsThatDoNothingSaySo) {
    TestNode node;
    node.write_standard_control("DEFINE ELECT1\n  AREA VOTES\n  TO 2026.12.31\n  NULLOK\nenddef\n");
    node.put_message("1.MSG", TestMessage{});
    RunResult r = node.run({"--bogus", "-r", "NOPE", "-r"}, CLOCK);
    // An option passed over changes nothing; the elections that do not exist leave work undone.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "urnkeep: --bogus: unknown option, ignored\n"
              "urnkeep: -r NOPE: no such election\n"
              "urnkeep: -r: no election named\n");
}

// Both elections ended on 21 December, one day before CLOCK, so their results are due. The first
// run has no -scan and is expected to succeed on an empty netmail directory; the later ones are
// expected to fail on it.
TEST(Diagnostics, ResultsDoNotWaitForNetmail) {
    TestNode node;
    node.write_standard_control(
        "KILL\nDEFINE ELECT1\n  AREA VOTES\n  TO 2026.12.21\n  NULLOK\nenddef\n"
        "DEFINE NOAREA\n  TO 2026.12.21\n  NULLOK\nenddef\n");
    // Both ledgers exist but are empty. NULLOK is set in both definitions, so neither lacks a way
    // to accept ballots.
    node.dir().write("work/ELECT1.VOT", "");
    node.dir().write("work/NOAREA.VOT", "");
    // The netmail directory has emptied; the election is over: -r posts all the same.
    RunResult r = node.run({"-r", "ELECT1", "-r", "NOAREA"}, CLOCK);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // Both packets belong to ELECT1, since the log line checked below says that none were written
    // for NOAREA.
    EXPECT_EQ(node.list("inbound"), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
    // The election without an area is marked posted, and the log says why nothing went out.
    EXPECT_TRUE(node.exists("work/NOAREA.FLG"));
    // The time in the log line is that of CLOCK, which is why it can be compared as fixed text.
    EXPECT_NE(node.read("urnkeep.log")
                  .find("  09:44:01  NOAREA : marked posted, but no packets written: the "
                        "election has no AREA\r\n"),
              std::string::npos)
        << node.read("urnkeep.log");

    // A run that scans still ends with status 1, and says why.
    r = node.run({"-r", "ELECT1", "-scan"}, CLOCK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "urnkeep: " + node.root() + "/netmail: no message in the netmail directory\n");
    r = node.run({"foo"}, CLOCK);  // no switch at all: as before
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace urnkeep

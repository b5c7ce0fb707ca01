// A whole election through the real binary: ballots answered by -scan, results built and
// posted once by -r after the last voting day.
#include <gtest/gtest.h>

#include <string>

#include "platform/format.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

std::string clock_at(int year, int month, int day) {
    return std::to_string(utc_seconds(year, month, day, 9, 5, 7));
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// The message text of the one message in a packet: from the AREA line to the end.
std::string packet_text(const std::string& pkt) {
    size_t area = pkt.find("AREA:");
    return area == std::string::npos ? std::string() : pkt.substr(area);
}

const char* const ELECTION =
    "DEFINE ELECT1\n"
    "  AREA VOTES\n"
    "  FROM 1993.01.01\n"
    "  TO 1993.01.31\n"
    "  NULLOK\n"
    "  CHOICES\n"
    "YES\n"
    "NO\n"
    "END\n"
    "  VALID 2:280/all.all\n"
    "enddef\n";

TEST(Election, BallotsInReceiptsOutResultsPostedOnce) {
    TestNode node;
    node.write_standard_control(ELECTION);
    auto ballot = [](const char* from, int16_t nd, const char* text) {
        TestMessage m;
        m.from = from;
        m.orig_node = nd;
        m.subject = "ELECT1";
        m.body = std::string(text) + "\r---\r" + std::string(1, '\0');
        return m;
    };
    node.put_message("1.MSG", ballot("John Smith", 2, "YES !apple"));
    node.put_message("2.MSG", ballot("Jane Doe", 10, "no !pear"));
    node.put_message("3.MSG", ballot("Bob Brown", 20, "MAYBE !fig"));

    RunResult scan = node.run({"-scan"}, {{"URNKEEP_CLOCK", clock_at(1993, 1, 15)}});
    ASSERT_EQ(scan.status, 0) << scan.out << scan.err;
    EXPECT_EQ(node.read("work/ELECT1.VOT"),
              crlf({"YES John_Smith 2:280/2.0 apple", "no Jane_Doe 2:280/10.0 pear",
                    "MAYBE Bob_Brown 2:280/20.0 fig"}));
    for (const char* receipt : {"netmail/4.MSG", "netmail/5.MSG", "netmail/6.MSG"}) {
        ASSERT_TRUE(node.exists(receipt)) << receipt;
        EXPECT_EQ(node.read(receipt).substr(72, 24), std::string("return receipt (ELECT1)\0", 24));
    }

    // On the last voting day the reports are built and nothing is posted.
    RunResult open = node.run({"-r", "elect1"}, {{"URNKEEP_CLOCK", clock_at(1993, 1, 31)}});
    ASSERT_EQ(open.status, 0);
    EXPECT_NE(open.out.find("Creating results for ELECT1\n"), std::string::npos);
    EXPECT_TRUE(node.list("inbound").empty());
    EXPECT_FALSE(node.exists("work/ELECT1.FLG"));

    // The next day the first results switch posts both reports; the second posts nothing.
    RunResult over =
        node.run({"-r", "ELECT1", "-r", "ELECT1"}, {{"URNKEEP_CLOCK", clock_at(1993, 2, 1)}});
    ASSERT_EQ(over.status, 0);
    EXPECT_NE(over.out.find("Creating results for ELECT1\n"
                            "posting result PKTs for area VOTES (don't forget to toss!)\n"
                            "Creating results for ELECT1\n"),
              std::string::npos);
    auto ballot_line = [](std::string name, const char* rest) {
        name.resize(37, ' ');
        return name + " " + rest;
    };
    const std::string results =
        crlf({"=== ELECT1           1993.01.01 -> 1993.01.31  [VOTES]", "",
              "no information available for these results.", "contact urnkeep coordinator", "",
              "*****  YES", ballot_line("John_Smith", "2:280/2.0 (apple)"),
              "==================== Total 1 (33.33%)", "", "*****  NO",
              ballot_line("Jane_Doe", "2:280/10.0 (pear)"), "==================== Total 1 (33.33%)",
              "", "*****  (null)", ballot_line("Bob_Brown", "2:280/20.0 (fig)"),
              "==================== Total 1 (33.33%)", ""});
    const std::string quorum =
        crlf({"=== ELECT1    QUORUM 1993.01.01 -> 1993.01.31  [VOTES]", "2:280/10.0       Jane_Doe",
              "2:280/2.0        John_Smith", "2:280/20.0       Bob_Brown",
              "============================== Total 3", ""});
    EXPECT_EQ(node.read("work/ELECT1.RES"), results);
    EXPECT_EQ(node.read("work/ELECT1.QUO"), quorum);
    EXPECT_TRUE(node.exists("work/ELECT1.FLG"));

    ASSERT_EQ(node.list("inbound"), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
    // The serials of the posting run start from its clock, which is later than every serial
    // the scan used: the two packets take the first two.
    const unsigned long serial = std::stoul(clock_at(1993, 2, 1));
    const std::string tail =
        "\r\n--- urnkeep v1.23\r\n * Origin: < urnkeep default origin > "
        "(2:280/1)\r\n" +
        std::string(3, '\0');
    EXPECT_EQ(packet_text(node.read("inbound/00000000.PKT")),
              "AREA:VOTES\r\n\x01MSGID: 2:280/1.0 " + sformat("%lx", serial) +
                  "\r\n\x01PID: urnkeep v1.23\r\n" + results + tail);
    EXPECT_EQ(packet_text(node.read("inbound/00000001.PKT")),
              "AREA:VOTES\r\n\x01MSGID: 2:280/1.0 " + sformat("%lx", serial + 1) +
                  "\r\n\x01PID: urnkeep v1.23\r\n" + quorum + tail);

    std::string log = node.read("urnkeep.log");
    EXPECT_NE(log.find("  ELECT1 : result packets created in area VOTES\r\n"), std::string::npos);

    // A later run after the end rebuilds the reports only.
    RunResult later = node.run({"-r", "ELECT1"}, {{"URNKEEP_CLOCK", clock_at(1993, 3, 1)}});
    ASSERT_EQ(later.status, 0);
    EXPECT_EQ(node.list("inbound").size(), 2u);
}

TEST(Election, ResultsSwitchFailuresAreLogged) {
    TestNode node;
    node.write_standard_control(ELECTION);
    TestMessage other;  // not for the robot: the netmail directory must hold a message
    other.to = "Sysop";
    node.put_message("1.MSG", other);
    RunResult r =
        node.run({"-r", "NOSUCH", "-r", "ELECT1", "-r"}, {{"URNKEEP_CLOCK", clock_at(1993, 2, 1)}});
    // The elections that do not exist are failures; ELECT1 without a ledger has no report yet,
    // which is none.
    ASSERT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "urnkeep: -r NOSUCH: no such election\nurnkeep: -r: no election named\n");
    EXPECT_EQ(r.out.find("Creating results"), std::string::npos);
    std::string log = node.read("urnkeep.log");
    for (const char* line :
         {"  NOSUCH : ERROR, not defined\r\n", "  ELECT1 : ERROR, report not created\r\n",
          "  (null) : ERROR, not defined\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_FALSE(node.exists("work/ELECT1.FLG"));
    EXPECT_TRUE(node.list("inbound").empty());
}

}  // namespace
}  // namespace urnkeep::test

// Elections that take their voters from the nodelist and count a ballot once its sender's node
// confirms it, run by the real binary on a temporary node: the confirmation round trip, wrong
// and late codes, lists that cannot be used, the pending store's file, and --check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "support/node.h"
#include "support/nodelist_fixture.h"

namespace urnkeep::test {
namespace {

// 2027-03-10, noon UTC, day 69: ELECT1 is open (2027-03-01 to 2027-03-15).
const std::string DURING = std::to_string(utc_seconds(2027, 3, 10, 12));
const std::string AFTER = std::to_string(utc_seconds(2027, 3, 16, 12));

// The nodelist of net 280 with the robot 2:280/1, voters 2:280/2 to 2:280/5 (4 is Down), dated
// day `day`, and a pointlist of 2:280/2's point 1.
std::string nodelist(int day = 69) {
    ListFile form;
    form.day = day;
    form.title = "Test Nodelist for day " + std::to_string(day);
    return list_file(
        {list_entry("Zone", 2), list_entry("Host", 280), list_entry("", 1), list_entry("", 2),
         list_entry("Pvt", 3), list_entry("Down", 4), list_entry("Hold", 5)},
        form);
}
std::string pointlist() {
    ListFile form;
    form.day = 69;
    form.title = "Test Pointlist";
    return list_file({"Boss,2:280/2", list_entry("", 1)}, form);
}

class Listed : public ::testing::Test {
  protected:
    void SetUp() override {
        node.dir().mkdir("lists");
        node.dir().write("lists/NODELIST.069", nodelist());
        node.dir().write("lists/POINTS.069", pointlist());
        control();
    }
    void control(const std::string& options = "  ELECTORATE\n  ENQUIRE\n") {
        node.write_standard_control("ELECTORATE " + node.root() + "/lists/NODELIST " + node.root() +
                                    "/lists/POINTS\n"
                                    "DEFINE ELECT1\n  AREA VOTES\n  FROM 2027.03.01\n"
                                    "  TO 2027.03.15\n  CHOICES\nYES\nNO\nEND\n" +
                                    options + "enddef\n");
    }
    RunResult scan(const std::string& clock = DURING) {
        return node.run({"-scan"}, {{"URNKEEP_CLOCK", clock}});
    }
    // A request from 2:280/<from>.<point>, put under the number after the highest in the
    // netmail directory, as a tosser does.
    void request(int16_t from, const std::string& subject, const std::string& text,
                 int16_t point = 0) {
        TestMessage m = request_message("John Smith", from, subject, text);
        if (point) m.body = std::string("\x01") + "FMPT " + std::to_string(point) + "\r" + m.body;
        int highest = 0;
        for (const std::string& name : node.list("netmail"))
            if (name.find(".MSG") != std::string::npos)
                highest = std::max(highest, std::stoi(name));
        node.put_message(std::to_string(highest + 1) + ".MSG", m);
    }
    std::string msg(int n) const { return node.read("netmail/" + std::to_string(n) + ".MSG"); }
    // The code that the confirmation request `n` names.
    std::string code_in(int n) const {
        std::string m = msg(n);
        size_t at = m.find("\r\n%CONFIRM ");
        return at == std::string::npos ? "" : m.substr(at + 11, 19);
    }
    std::string text(int n) const { return msg(n).substr(MSG_HEADER_SIZE); }
    bool marked(int n) const { return msg(n)[186] & 0x04; }
    std::string kind(int n) const { return reply_kind_name(msg(n)); }

    TestNode node;
};

// A ballot waits with its code; the confirmation request shows it as it came and goes to the
// sender's address; the code sent back from that address records it and gets the receipt.
TEST_F(Listed, ABallotCountsOnceItsNodeConfirmsIt) {
    request(2, "ELECT1", "YES !secret");
    RunResult r = scan();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(node.exists("work/ELECT1.VOT"));
    ASSERT_EQ(kind(2), "ENQUIRY");
    const std::string code = code_in(2);
    ASSERT_EQ(code.size(), 19u);
    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(msg(2).data()));
    EXPECT_EQ(header_text(h.subject, 72), "ELECT1 - confirm your ballot");
    EXPECT_EQ(h.destNode, 2);
    std::string body = text(2);
    body.replace(body.find(code), code.size(), "XXXX-XXXX-XXXX-XXXX");
    EXPECT_EQ(body.substr(body.find("a ballot came")),
              "a ballot came in the name of your address. it counts only once you\r\n"
              "confirm it: netmail does not prove who sent it. if you did not send\r\n"
              "it, do not confirm it. it will not count, and your own ballot can\r\n"
              "still be sent and confirmed.\r\n"
              "\r\n ELECT1        2027.03.01 -> 2027.03.15\r\n\r\n"
              "the ballot as it arrived:\r\n"
              "    choice:   YES\r\n"
              "    password: secret\r\n"
              "\r\nto confirm it, send \"urnkeep\" at 2:280/1 a message from this address\r\n"
              "with the subject ELECT1 and this line in its text (answering this\r\n"
              "message does it), by the last voting day:\r\n"
              "\r\n%CONFIRM XXXX-XXXX-XXXX-XXXX\r\n"
              "\r\n\x01PID: urnkeep v1.23\r\n" +
                  std::string(1, '\0'));
    EXPECT_EQ(reply_fault(msg(2)), "");
    // The store holds the ballot, its code without hyphens, and nobody else may read it.
    std::string symbols = code;
    std::erase(symbols, '-');
    EXPECT_EQ(node.read("work/ELECT1.PND"),
              "P 1 2:280/2.0 " + symbols + " YES John_Smith 2:280/2.0 secret\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((node.root() + "/work/ELECT1.PND").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second ballot of the same address waits beside the first, with a code of its own.
    request(2, "ELECT1", "NO !other");
    ASSERT_EQ(scan().status, 0);
    ASSERT_EQ(kind(4), "ENQUIRY");
    EXPECT_NE(code_in(4), code);
    // The first one is confirmed, in lower case and without hyphens, from the same address.
    std::string typed = code;
    for (char& c : typed) c = static_cast<char>(std::tolower(c));
    request(2, "Re: ELECT1 - confirm your ballot",
            "%confirm " + typed.substr(0, 4) + " " + typed.substr(5, 4) + typed.substr(10));
    ASSERT_EQ(scan().status, 0);
    EXPECT_EQ(kind(6), "RECEIPT");
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/2.0 secret\r\n");
    // The other ballot lapsed with it: its code now gets "already voted", as every later ballot.
    request(2, "ELECT1", "%CONFIRM " + code_in(4));
    request(2, "ELECT1", "NO !again");
    ASSERT_EQ(scan().status, 0);
    EXPECT_EQ(kind(9), "ALREADY_VOTED");
    EXPECT_EQ(kind(10), "ALREADY_VOTED");
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/2.0 secret\r\n");
    // The store holds the two ballots that waited; the ledger alone records the confirmation.
    EXPECT_EQ(node.read("work/ELECT1.PND").find("\r\nC "), std::string::npos);
    // No code ever reached the log; the ballots' lines did.
    const std::string log = node.read("urnkeep.log");
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(symbols), std::string::npos);
    EXPECT_EQ(log.find(code_in(4)), std::string::npos);
    EXPECT_NE(log.find("ELECT1 : ballot from 2:280/2.0 waits for confirmation\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("ELECT1 : ballot received from 2:280/2.0, confirmed\r\n"),
              std::string::npos);

    // The results count the ledger alone: the ballot that waited and lapsed is in no report.
    RunResult results = node.run({"-r", "ELECT1"}, {{"URNKEEP_CLOCK", DURING}});
    ASSERT_EQ(results.status, 0) << results.out << results.err;
    const std::string report = node.read("work/ELECT1.RES");
    EXPECT_NE(report.find("==================== Total 1 (100.00%)"), std::string::npos) << report;
    EXPECT_EQ(report.find("other"), std::string::npos);
}

// A code from another address confirms nothing; three wrong codes lapse every waiting ballot of
// the address, and a confirmation after the last voting day is too late.
TEST_F(Listed, WrongCodesLapseTheBallotsThatWaitAndLateOnesAreTooLate) {
    request(2, "ELECT1", "YES !secret");
    ASSERT_EQ(scan().status, 0);
    const std::string code = code_in(2);
    request(3, "ELECT1", "%CONFIRM " + code);  // the right code, from another node
    ASSERT_EQ(scan().status, 0);
    EXPECT_EQ(kind(4), "WRONG_CODE");
    EXPECT_NE(text(4).find("no ballot of yours waits for confirmation in ELECT1"),
              std::string::npos);
    for (int guess = 1; guess <= 3; ++guess)
        request(2, "ELECT1", "%CONFIRM 0000-0000-0000-000" + std::to_string(guess));
    ASSERT_EQ(scan().status, 0);
    EXPECT_NE(text(8).find("wrong codes left before your waiting ballots in ELECT1 lapse: 2"),
              std::string::npos);
    EXPECT_NE(text(9).find("lapse: 1"), std::string::npos);
    EXPECT_NE(text(10).find("your waiting ballots in ELECT1 have lapsed: send your ballot again."),
              std::string::npos);
    // The right code now comes too late for the lapsed ballot.
    request(2, "ELECT1", "%CONFIRM " + code);
    ASSERT_EQ(scan().status, 0);
    EXPECT_NE(text(12).find("no ballot of yours waits"), std::string::npos);
    EXPECT_FALSE(node.exists("work/ELECT1.VOT"));

    // A new ballot gets a new code; confirmed after the last day, it is too late.
    request(2, "ELECT1", "NO !fresh");
    ASSERT_EQ(scan().status, 0);
    request(2, "ELECT1", "%CONFIRM " + code_in(14));
    ASSERT_EQ(scan(AFTER).status, 0);
    EXPECT_EQ(kind(16), "TOO_LATE");
    EXPECT_FALSE(node.exists("work/ELECT1.VOT"));
    EXPECT_NE(node.read("urnkeep.log").find("ELECT1 : ERROR, 2:280/2.0 confirmed too late"),
              std::string::npos);
}

// Who the lists let vote: listed nodes but Down ones, points of the pointlist; everyone else gets
// the not-validated reply. The ballots here count at once: ELECT1 takes no confirmation.
TEST_F(Listed, TheListsDecideWhoVotes) {
    control("  ELECTORATE\n");
    request(2, "ELECT1", "YES !a");
    request(3, "ELECT1", "YES !b");     // Pvt
    request(4, "ELECT1", "YES !c");     // Down
    request(5, "ELECT1", "YES !d");     // Hold
    request(9999, "ELECT1", "YES !e");  // in no list
    request(2, "ELECT1", "YES !f", 1);  // the pointlist's point
    request(2, "ELECT1", "YES !g", 2);  // a point no list lists
    RunResult r = scan();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(node.read("work/ELECT1.VOT"),
              "YES John_Smith 2:280/2.0 a\r\nYES John_Smith 2:280/3.0 b\r\n"
              "YES John_Smith 2:280/5.0 d\r\nYES John_Smith 2:280/2.1 f\r\n");
    for (int refused : {10, 12, 14}) EXPECT_EQ(kind(refused), "NOT_VALIDATED") << refused;
}

// A nodelist that may not be used holds every request for the election back, unmarked and
// unanswered, with one line for the scan and status 6; the list of elections shows "(?)". Once a
// current list is there, the next scan answers what waited.
TEST_F(Listed, RequestsWaitWhileTheNodelistCannotBeUsed) {
    node.dir().write("lists/NODELIST.069", "");
    ::unlink((node.root() + "/lists/NODELIST.069").c_str());
    node.dir().write("lists/NODELIST.032", nodelist(32));
    request(2, "ELECT1", "YES !secret");
    request(3, "ELECT1", "%LIST");
    request(5, "%LIST", "");
    RunResult r = scan();
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    const std::string why = node.root() +
                            "/lists/NODELIST.032: dated 2027.02.01 (day 32), 37 days ago: older "
                            "than the 21 days a list may be; 2 requests for ELECT1 wait for a "
                            "later run\n";
    EXPECT_EQ(r.err, "urnkeep: " + why);
    EXPECT_NE(r.out.find("urnkeep Error: File NOT found."), std::string::npos) << r.out;
    EXPECT_FALSE(marked(1));
    EXPECT_FALSE(marked(2));
    // Only the list request was answered, and it marks the election "(?)".
    EXPECT_EQ(kind(4), "LIST_ELECTIONS");
    EXPECT_NE(text(4).find("\r\n(?) ELECT1 "), std::string::npos);
    EXPECT_FALSE(node.exists("netmail/5.MSG"));
    std::string log = node.read("urnkeep.log");
    EXPECT_NE(log.find(why.substr(0, why.size() - 1) + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("urnkeep Error: File NOT found  (errlev 6)"), std::string::npos);

    // The scan's record did not take them: the next scan, with a current list, answers them.
    node.dir().write("lists/NODELIST.069", nodelist());
    r = scan();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(marked(1));
    EXPECT_EQ(kind(5), "ENQUIRY");
    EXPECT_EQ(kind(6), "LIST_CHOICES");

    // A pointlist that cannot be used holds back the points alone.
    node.dir().write("lists/POINTS.069", "damaged");
    request(2, "ELECT1", "%LIST", 1);
    request(5, "ELECT1", "%LIST");
    r = scan();
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("/lists/POINTS.069: the list names no point; 1 request for ELECT1 waits "
                         "for a later run\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(marked(7));
    EXPECT_EQ(kind(9), "LIST_CHOICES");
}

// The pending store is never written through a link: a ballot whose store is a link waits, and
// the file it points at stays as it was.
TEST_F(Listed, ThePendingStoreIsNeverWrittenThroughALink) {
    node.dir().write("elsewhere", "not the robot's\n");
    ASSERT_EQ(
        ::symlink((node.root() + "/elsewhere").c_str(), (node.root() + "/work/ELECT1.PND").c_str()),
        0);
    request(2, "ELECT1", "YES !secret");
    RunResult r = scan();
    EXPECT_FALSE(node.exists("netmail/2.MSG")) << r.out << r.err;
    EXPECT_FALSE(marked(1));
    EXPECT_EQ(node.read("elsewhere"), "not the robot's\n");
    EXPECT_NE(node.read("urnkeep.log").find("ELECT1.PND"), std::string::npos);
}

// --check names the lists it found, their dates and how many they list, and for each election
// the voters its lists let vote and its waiting ballots; a list that may not be used is an error.
TEST_F(Listed, CheckNamesTheListsAndCountsTheVoters) {
    request(2, "ELECT1", "YES !secret");
    ASSERT_EQ(scan().status, 0);
    RunResult r = node.run({"--check"}, {{"URNKEEP_CLOCK", DURING}});
    const std::string lists = node.root() + "/lists/";
    EXPECT_NE(r.out.find("nodelist " + lists +
                         "NODELIST.069: current, dated 2027.03.10, 0 days old, 7 addresses (6 "
                         "nodes, 1 points), 1 Down left out\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("pointlist " + lists +
                         "POINTS.069: current, dated 2027.03.10, 0 days old, 1 points, 0 without "
                         "a boss that votes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  options  electorate enquire\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  voters   listed: 7 (VALID 0, REJECT 0)\n"), std::string::npos);
    EXPECT_NE(r.out.find("  pending  1 waiting, 0 confirmed, 0 lapsed\n"), std::string::npos);
    EXPECT_EQ(r.err.find(": error: "), std::string::npos) << r.err;

    r = node.run({"--check"}, {{"URNKEEP_CLOCK", std::to_string(utc_seconds(2027, 4, 10))}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": error: " + lists +
                         "NODELIST.069: dated 2027.03.10 (day 69), 31 days ago: older than the "
                         "21 days a list may be: requests for ELECT1 wait until a list is "
                         "current\n"),
              std::string::npos)
        << r.err;
    // The pending store that others can read is an error: it holds the codes.
    ASSERT_EQ(::chmod((node.root() + "/work/ELECT1.PND").c_str(), 0644), 0);
    r = node.run({"--check"}, {{"URNKEEP_CLOCK", DURING}});
    EXPECT_NE(r.err.find("ELECT1.PND can be read by other users"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace urnkeep::test

// Requests from arrival to reply: the real binary scans a temporary node and answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/small_disk.h"
#include "msgbase/msg_header.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

using namespace std::string_literals;

// 1993-03-05, noon UTC: ELECT1 is open, OLD is over, FUTURE has not begun.
const std::string CLOCK = std::to_string(utc_seconds(1993, 3, 5, 12, 0, 0));

// The two elections of the byte-exact replies; the fixtures show exactly these in their list.
std::string fixture_elections(const TestNode& node) {
    return "DEFINE ELECT1\n"
           "  AREA VOTES\n"
           "  INFO " +
           node.root() +
           "/elect1.txt\n"
           "  FROM 1993.03.01\n"
           "  TO 1993.03.15\n"
           "  CHOICES\n"
           "YES\n"
           "NO\n"
           "END\n"
           "  VALID 2:280/all.all 1:100/7.3\n"
           "  REJECT 2:280/99\n"
           "enddef\n"
           "DEFINE OLD\n"
           "  PRIVATE\n"
           "  NULLOK\n"
           "  FROM 1993.01.01\n"
           "  TO 1993.02.01\n"
           "  CHOICES\n"
           "A\n"
           "END\n"
           "  VALID 2:all/all.all\n"
           "enddef\n";
}

std::string open_election(const std::string& name, const std::string& options,
                          const std::string& from = "1993.03.01",
                          const std::string& to = "1993.03.15") {
    return "DEFINE " + name + "\n" + options + "  FROM " + from + "\n  TO " + to +
           "\n  CHOICES\nYES\nNO\nEND\n  VALID 2:280/all.all\nenddef\n";
}

// More elections for the classification cases.
const std::string MORE_ELECTIONS = open_election("FUTURE", "", "1993.04.01", "1993.04.30") +
                                   open_election("WEIRD", "", "1993.04.01", "1993.02.01") +
                                   open_election("NULLY", "  NULLOK\n") +
                                   open_election("UNLI", "  UNLISTEDOK\n") +
                                   "DEFINE NOVALID\n  FROM 1993.01.01\n  TO 1993.12.31\nenddef\n";

// The body ends with a NUL, as a tosser stores it.
TestMessage message(const std::string& subject, const std::string& body) {
    TestMessage m;
    m.subject = subject;
    m.body = body + '\0';
    return m;
}

// The message files of a directory below the node, sorted (the scan stamp left out).
std::vector<std::string> messages(const TestNode& node, const std::string& rel) {
    std::vector<std::string> out;
    for (const std::string& name : node.list(rel)) {
        if (name.size() > 4 &&
            (name.substr(name.size() - 4) == ".MSG" || name.substr(name.size() - 4) == ".msg"))
            out.push_back(name);
    }
    return out;
}

std::string subject_of(const std::string& msg) {
    return header_text(msg.data() + 72, 72);
}

// A temporary node with the elections of these tests.
class Site {
  public:
    Site() { node.dir().write("elect1.txt", "Board election 1993\n"); }

    // The fixture elections, then `more`, after `extra` outer lines.
    void control(const std::string& extra = "", const std::string& address = "2:280/1",
                 const std::string& more = MORE_ELECTIONS) {
        node.write_standard_control(extra + fixture_elections(node) + more, address);
    }
    // A scan that is to end with `status`: 0, or 3 when some of its work could not be done.
    RunResult scan(int status = 0) {
        RunResult r = node.run({"-scan"}, {{"URNKEEP_CLOCK", CLOCK}});
        EXPECT_EQ(r.status, status) << r.out << r.err;
        return r;
    }
    // The texts of the log lines the requests wrote (time stamps and the scan count taken off).
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string log = node.read("urnkeep.log");
        size_t pos = 0;
        while (pos < log.size()) {
            size_t end = log.find("\r\n", pos);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(pos, end - pos);
            pos = end + 2;
            if (line.size() < 12 || line.rfind("  ", 0) != 0) continue;
            std::string text = line.substr(12);
            if (text.rfind("scanned ", 0) == 0) continue;
            lines.push_back(text);
        }
        return lines;
    }
    std::string ledger(const std::string& name) const {
        return node.exists("work/" + name + ".VOT") ? node.read("work/" + name + ".VOT") : "";
    }

    TestNode node;
};

class Requests : public ::testing::Test, public Site {};

// One request in a node of its own; what it answered and logged.
struct Answer {
    std::vector<std::string> netmail;  // the names in netmail/ afterwards
    std::string reply;                 // 2.MSG, the reply to 1.MSG
    std::vector<std::string> log;
    std::string elect1_ledger, nully_ledger, unli_ledger;
};

Answer ask(const TestMessage& m, const std::string& elect1_ledger = "") {
    Site site;
    site.control();
    if (!elect1_ledger.empty()) site.node.dir().write("work/ELECT1.VOT", elect1_ledger);
    site.node.put_message("1.MSG", m);
    site.scan();
    Answer a;
    a.netmail = messages(site.node, "netmail");
    a.reply = site.node.exists("netmail/2.MSG") ? site.node.read("netmail/2.MSG") : "";
    a.log = site.log_lines();
    a.elect1_ledger = site.ledger("ELECT1");
    a.nully_ledger = site.ledger("NULLY");
    a.unli_ledger = site.ledger("UNLI");
    return a;
}

TEST(RequestClassification, OrderOfTheTests) {
    struct Case {
        std::string subject, body;
        int16_t node = 5;
        std::string reply_subject;
        std::vector<std::string> log;
        std::string ledger_before = "";
    };
    const std::string me = "2:280/5.0";
    const Case cases[] = {
        {"Re: %LIST", "", 5, "list", {"processed list request from " + me}},
        {"%help %list", "", 5, "list", {"processed list request from " + me}},
        {"%Help me", "", 5, "help", {"processed help request from " + me}},
        {"ELECT1 %help", "YES !pw\r", 5, "help", {"processed help request from " + me}},
        {"Re: Re: elect1",
         "YES !pw\r",
         5,
         "re:",
         {"re: : ERROR, not defined", "sent list to " + me}},
        {"", "YES !pw\r", 5, "", {" : ERROR, not defined", "sent list to " + me}},
        {"Re:", "", 5, "", {" : ERROR, not defined", "sent list to " + me}},
        {"NoSuch vote", "", 5, "nosuch", {"nosuch : ERROR, not defined", "sent list to " + me}},
        // Validation comes before everything the text may ask.
        {"ELECT1", "%LIST\r", 99, "ELECT1", {"ELECT1 : ERROR, 2:280/99.0 not validated"}},
        {"novalid", "%LIST\r", 5, "NOVALID", {"NOVALID : ERROR, " + me + " not validated"}},
        // Already voted comes before the choice list.
        {"ELECT1",
         "%LIST\r",
         5,
         "ELECT1",
         {"ELECT1 : ERROR, " + me + " already voted"},
         "NO Someone 2:280/5.0 x\r\n"},
        // The choice list comes before the dates; a kludge line counts.
        {"OLD", "%list\r", 5, "OLD", {"OLD : choice list request from " + me}},
        {"Re:Elect1",
         "\x01"
         "FOO %LiSt\rYES !pw\r",
         5,
         "ELECT1",
         {"ELECT1 : choice list request from " + me}},
        {"OLD", "A !pw\r", 5, "OLD", {"OLD : ERROR, " + me + " voted too late"}},
        {"WEIRD", "YES !pw\r", 5, "WEIRD", {"WEIRD : ERROR, " + me + " voted too late"}},
        {"future", "YES !pw\r", 5, "FUTURE", {"FUTURE : ERROR, " + me + " voted too soon"}},
        {"ELECT1",
         "MAYBE !pw\r",
         5,
         "ELECT1",
         {"ELECT1 : ERROR, choice not defined", "sent choice list to " + me}},
        {"ELECT1",
         "YES!pw\r",
         5,
         "ELECT1",
         {"ELECT1 : ERROR, choice not defined", "sent choice list to " + me}},
        {"ELECT1",
         "",
         5,
         "ELECT1",
         {"ELECT1 : ERROR, choice not defined", "sent choice list to " + me}},
        {"Re:Elect1",
         "YES !pw\r",
         5,
         "ELECT1",
         {"ELECT1 : ballot received from " + me, "[YES][!pw]"}},
        {"elect1",
         "\x01MSGID: 2:280/5 1\r\r   \r  Yes !secret\r",
         5,
         "ELECT1",
         {"ELECT1 : ballot received from " + me, "[Yes][!secret]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("subject \"" + c.subject + "\" body " + testing::PrintToString(c.body));
        TestMessage m = message(c.subject, c.body);
        m.orig_node = c.node;
        Answer a = ask(m, c.ledger_before);
        EXPECT_EQ(subject_of(a.reply), "return receipt (" + c.reply_subject + ")");
        EXPECT_EQ(a.log, c.log);
        EXPECT_EQ(a.netmail, (std::vector<std::string>{"1.MSG", "2.MSG"}));
    }
}

TEST(RequestClassification, BallotsAndTheirLedgerLines) {
    struct Case {
        std::string subject, body;
        std::string log_ballot;   // the second log line
        std::string ledger_line;  // in the election's ledger, without CR LF
    };
    const Case cases[] = {
        {"ELECT1", "yes !pw\r", "[yes][!pw]", "yes John_Smith 2:280/5.0 pw"},
        {"ELECT1", "YES\r", "[YES][![missing_password]]",
         "YES John_Smith 2:280/5.0 [missing_password]"},
        {"ELECT1", "YES !\r", "[YES][!]", "YES John_Smith 2:280/5.0 "},
        {"ELECT1", "NO\r\n\r\n  ! later\r\n", "[NO][!later]", "NO John_Smith 2:280/5.0 later"},
        {"NULLY", "YES!pw\r", "[YES!pw][!pw]", "YES!pw John_Smith 2:280/5.0 pw"},
        {"NULLY", "\x01MSGID: 1\r\r \t\r", "[][![missing_password]]",
         " John_Smith 2:280/5.0 [missing_password]"},
        {"UNLI", "MAYBE !x\r", "[MAYBE][!x]", "MAYBE John_Smith 2:280/5.0 x"},
        {"UNLI", "", "[][![missing_password]]", " John_Smith 2:280/5.0 [missing_password]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject + " " + testing::PrintToString(c.body));
        Answer a = ask(message(c.subject, c.body));
        EXPECT_EQ(subject_of(a.reply), "return receipt (" + c.subject + ")");
        ASSERT_EQ(a.log.size(), 2u);
        EXPECT_EQ(a.log[1], c.log_ballot);
        std::string ledger = c.subject == "ELECT1"  ? a.elect1_ledger
                             : c.subject == "NULLY" ? a.nully_ledger
                                                    : a.unli_ledger;
        EXPECT_EQ(ledger, c.ledger_line + "\r\n");
    }
}

TEST_F(Requests, ByteExactRepliesOfOneRun) {
    control("", "2:280/1", "");
    node.put_message("1.MSG", message("%HELP", "\r"));
    node.put_message("2.MSG", message("%LIST", ""));
    node.put_message("3.MSG", message("ELECT1", "%LIST\r"));
    node.put_message("4.MSG", message("OLD", "A !pw\r"));
    node.put_message("5.MSG", message("ELECT1", "YES !secret\r"));
    scan();
    EXPECT_EQ(node.read("netmail/6.MSG"), fixture("replies/help.msg"));
    EXPECT_EQ(node.read("netmail/7.MSG"), fixture("replies/list.msg"));
    EXPECT_EQ(node.read("netmail/8.MSG"), fixture("replies/choices.msg"));
    EXPECT_EQ(node.read("netmail/9.MSG"), fixture("replies/too_late.msg"));
    EXPECT_EQ(node.read("netmail/10.MSG"), fixture("replies/receipt.msg"));
    EXPECT_FALSE(node.exists("netmail/11.MSG"));
    EXPECT_EQ(ledger("ELECT1"), "YES John_Smith 2:280/5.0 secret\r\n");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "processed help request from 2:280/5.0",
                               "processed list request from 2:280/5.0",
                               "ELECT1 : choice list request from 2:280/5.0",
                               "OLD : ERROR, 2:280/5.0 voted too late",
                               "ELECT1 : ballot received from 2:280/5.0",
                               "[YES][!secret]",
                           }));
    // Handled messages stay, marked received and otherwise unchanged.
    std::string first = node.read("netmail/1.MSG");
    TestMessage m = message("%HELP", "\r");
    m.attr = 0x0004;
    EXPECT_EQ(first, m.bytes());

    // A second scan answers nothing again.
    scan();
    EXPECT_FALSE(node.exists("netmail/11.MSG"));
}

TEST_F(Requests, CrashmailSamples) {
    control("", "2:280/1", "");
    // As the tosser wrote them, but without the Sent bit that it sets on import.
    for (const char* name : {"2.msg", "3.msg"}) {
        std::string bytes = fixture("crashmail/"s + name);
        bytes[186] = static_cast<char>(bytes[186] & ~0x08);
        node.dir().write("netmail/"s + name, bytes);
    }
    scan();
    EXPECT_EQ(node.read("netmail/4.msg"), fixture("replies/crash_receipt.msg"));
    EXPECT_EQ(node.read("netmail/5.msg"), fixture("replies/crash_help.msg"));
    EXPECT_EQ(ledger("ELECT1"), "YES John_Smith 2:280/5.0 secret\r\n");
    // Every request is answered with its batch, in the order the requests came: the help
    // request that came after the ballot is logged after it.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "ELECT1 : ballot received from 2:280/5.0",
                               "[YES][!secret]",
                               "processed help request from 1:100/7.3",
                           }));
    // Recd is set in place; the leftover bytes of the tosser stay as they were.
    std::string original = fixture("crashmail/2.msg");
    std::string now = node.read("netmail/2.msg");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(static_cast<uint8_t>(now[186]), (static_cast<uint8_t>(original[186]) & ~0x08) | 0x04);
    now[186] = original[186];
    EXPECT_EQ(now, original);
}

TEST_F(Requests, AddressesFromKludgesAndHeader) {
    control();
    TestMessage point = message("%HELP",
                                "\x01"
                                "FMPT 7\r");
    point.orig_net = 2;  // no INTL: net and node from the header, the point from FMPT
    node.put_message("1.MSG", point);
    TestMessage intl = message("%HELP", "\x01INTL 2:280/1 3:300/2\r");
    node.put_message("2.MSG", intl);
    scan();
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "processed help request from 2:2/5.7",
                               "processed help request from 3:300/2.0",
                           }));
    MsgHeader h =
        decode_header(reinterpret_cast<const uint8_t*>(node.read("netmail/3.MSG").data()));
    EXPECT_EQ(h.destZone, 2);
    EXPECT_EQ(h.destNet, 2);
    EXPECT_EQ(h.destNode, 5);
    EXPECT_EQ(h.destPoint, 7);
    EXPECT_EQ(node.read("netmail/3.MSG").find("\x01TOPT 7\r\n\x01MSGID: 2:280/1 "),
              MSG_HEADER_SIZE);
    std::string to_other_zone = node.read("netmail/4.MSG");
    EXPECT_NE(to_other_zone.find("\x01INTL 3:300/2 2:280/1\r\n\x01MSGID: "), std::string::npos);
}

TEST_F(Requests, MessageForAnotherAddressStaysUntouched) {
    control();
    // The header says 280/1, which lets the scan pass it on; the text says otherwise.
    node.put_message("1.MSG", message("%HELP", "\x01INTL 2:999/1 2:280/5\r"));
    node.put_message("2.MSG", message("%HELP", "\x01TOPT 5\r"));
    node.put_message("3.MSG", message("%HELP", "\x01INTL 1:280/1 2:280/5\r"));
    std::string before1 = node.read("netmail/1.MSG"), before2 = node.read("netmail/2.MSG"),
                before3 = node.read("netmail/3.MSG");
    RunResult r = scan();
    EXPECT_EQ(node.read("netmail/1.MSG"), before1);
    EXPECT_EQ(node.read("netmail/2.MSG"), before2);
    EXPECT_EQ(node.read("netmail/3.MSG"), before3);
    EXPECT_EQ(messages(node, "netmail"), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    EXPECT_EQ(log_lines(), std::vector<std::string>{});
}

TEST_F(Requests, RobotAtAPointAddress) {
    control("", "2:280/1.5");
    node.put_message("1.MSG", message("%HELP", "\x01TOPT 5\r"));
    node.put_message("2.MSG", message("%HELP", ""));  // for 2:280/1.0, not the robot
    scan();
    std::string reply = node.read("netmail/3.MSG");
    EXPECT_NE(reply.find("\x01"
                         "FMPT 5\r\n\x01MSGID: 2:280/1.5 "),
              std::string::npos);
    EXPECT_FALSE(node.exists("netmail/4.MSG"));
}

TEST_F(Requests, CannedTextsOfTheControlFile) {
    node.dir().write("receipt.txt", "Thanks.\nYour vote counts.\n");
    node.dir().write("empty.txt", "");
    control("RECEIPTTEXT " + node.root() + "/receipt.txt\n" +  //
            "HELPTEXT " + node.root() + "/empty.txt\n" +       //
            "ACTIVE " + node.root() + "/missing.txt\n");
    node.put_message("1.MSG", message("ELECT1", "YES !pw\r"));
    node.put_message("2.MSG", message("%HELP", ""));
    node.put_message("3.MSG", message("%LIST", ""));
    scan();
    auto text_of = [&](const std::string& name) {
        std::string msg = node.read("netmail/" + name);
        size_t start = msg.find("\r\n", msg.find("\x01MSGID")) + 2;
        return msg.substr(start, msg.find("\r\n\x01PID") - start);
    };
    EXPECT_EQ(text_of("4.MSG"), "Thanks.\r\nYour vote counts.\r\n");
    EXPECT_EQ(text_of("5.MSG"), "");
    std::string list = text_of("6.MSG");
    std::string missing = "(cannot find or open " + node.root() + "/missing.txt)\r\n";
    EXPECT_EQ(list.rfind(missing + "no information available. contact urnkeep coordinator\r\n" +
                             "\r\n\r\n(*) ELECT1 ",
                         0),
              0u)
        << list;
}

TEST_F(Requests, AcceptedBallotMovesIntoItsElectionsDirectory) {
    node.dir().mkdir("votes");
    node.dir().mkdir("general");
    node.write_standard_control("MOVE " + node.dos_dir("general") + "\n" +
                                open_election("ELECT1", "  MOVE " + node.dos_dir("votes") + "\n"));
    node.put_message("1.MSG", message("ELECT1", "YES !pw\r"));
    node.put_message("2.MSG", message("%HELP", ""));
    scan();
    EXPECT_EQ(messages(node, "votes"), std::vector<std::string>{"1.MSG"});
    // The ballot did not go through the general disposal: no number was skipped there.
    EXPECT_EQ(messages(node, "general"), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(subject_of(node.read("general/1.MSG")), "%HELP");
    EXPECT_EQ(messages(node, "netmail"), (std::vector<std::string>{"3.MSG", "4.MSG"}));
}

TEST_F(Requests, LedgerThatCannotBeWrittenSendsNoReceipt) {
    node.write_standard_control("KILL\n" + open_election("ELECT1", ""));
    node.dir().mkdir("work/ELECT1.VOT");  // a directory: it cannot be opened for appending
    node.put_message("1.MSG", message("ELECT1", "YES !pw\r"));
    scan(3);
    // No receipt (its prepared file is gone too); the message stays, unmarked although KILL is
    // set, so that a later run counts the ballot once the ledger can be written. The scan
    // stamp leaves it out of what the scan judged: the next scan looks at it again.
    EXPECT_EQ(node.list("netmail"),
              (std::vector<std::string>{"1.MSG", "urnkeep.lck", "urnkeep.tim"}));
    EXPECT_EQ(node.read("netmail/1.MSG")[186] & 0x04, 0);
    // Every path is shown in its slash form, however the control file wrote it.
    std::string path = node.root() + "/netmail/1.MSG";
    // The system's reason follows the line that says what failed.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "ELECT1 : ERROR, ballot of John_Smith (2:280/5.0) not recorded, "
                               "ledger not written",
                               node.root() + "/work/ELECT1.VOT: Is a directory",
                               path + " not answered, left for a later run",
                               "urnkeep Error: Some work could not be done  (errlev 3)"}));

    ::rmdir((node.root() + "/work/ELECT1.VOT").c_str());
    scan();
    EXPECT_EQ(ledger("ELECT1"), "YES John_Smith 2:280/5.0 pw\r\n");
    EXPECT_EQ(messages(node, "netmail"), std::vector<std::string>{"2.MSG"});
}

TEST_F(Requests, ReplyThatCannotBeWrittenLeavesTheRequestForALaterRun) {
    node.write_standard_control("KILL\n" + open_election("ELECT1", ""));
    // The netmail directory is a disk without room: the requests can be marked in place, but
    // no reply can be written.
    if (!test::running_as_root())
        GTEST_SKIP() << "SKIPPED LOUDLY: mounting the small disk needs root";
    test::SmallDisk disk(node.root() + "/netmail", 64 * test::SmallDisk::PAGE);
    if (!disk.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: " << disk.why();
    node.put_message("1.MSG", message("ELECT1", "YES !pw\r"));
    node.put_message("2.MSG", message("%HELP", ""));
    disk.fill_leaving(0);
    RunResult r = scan(3);
    EXPECT_NE(r.out.find("0 messages processed out of 2"), std::string::npos) << r.out;
    // Neither is marked, deleted or counted, and no ballot was recorded without its receipt.
    EXPECT_EQ(messages(node, "netmail"), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(node.read("netmail/1.MSG")[186] & 0x04, 0);
    EXPECT_EQ(node.read("netmail/2.MSG")[186] & 0x04, 0);
    EXPECT_EQ(ledger("ELECT1"), "");

    disk.make_room();
    r = scan();
    EXPECT_NE(r.out.find("2 messages processed out of 2"), std::string::npos) << r.out;
    EXPECT_EQ(ledger("ELECT1"), "YES John_Smith 2:280/5.0 pw\r\n");
    EXPECT_EQ(messages(node, "netmail"), (std::vector<std::string>{"3.MSG", "4.MSG"}));
}

TEST_F(Requests, LongTextsAreCutOnlyWhereTheyMustBe) {
    control("KILL\n");
    // Header text fields filled to their whole width, with no NUL: width - 1 characters.
    TestMessage full = message("", "");
    std::string bytes = full.bytes();
    bytes.replace(0, 36, std::string(36, 'N'));
    bytes.replace(72, 72, std::string(72, 'x'));
    bytes.replace(144, 5, "%list");  // the date field right after the subject
    node.dir().write("netmail/1.MSG", bytes);
    // A ballot whose log line would be too long, and a text of a megabyte.
    std::string choice(150, 'c'), password(150, 'p');
    std::string big = choice + " !" + password + "\r" + std::string(1 << 20, 'z') + "\r";
    node.put_message("2.MSG", message("UNLI", big));
    scan();

    MsgHeader h =
        decode_header(reinterpret_cast<const uint8_t*>(node.read("netmail/3.MSG").data()));
    EXPECT_EQ(header_text(h.toUserName, 36), std::string(35, 'N'));
    EXPECT_EQ(header_text(h.subject, 72),
              ("return receipt (" + std::string(71, 'x')).substr(0, 71));
    EXPECT_EQ(h.subject[71], '\0');

    std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], std::string(71, 'x') + " : ERROR, not defined");
    EXPECT_EQ(log[3], "[" + choice.substr(0, 97) + "][!" + password.substr(0, 97) + "]");
    EXPECT_EQ(ledger("UNLI"), choice + " John_Smith 2:280/5.0 " + password + "\r\n");
    EXPECT_EQ(messages(node, "netmail"), (std::vector<std::string>{"3.MSG", "4.MSG"}));
}

}  // namespace
}  // namespace urnkeep::test

// urnkeep on a node behind Debian's crashmail, end to end: requests written with crashwrite and
// tossed into the netmail directory, answered by urnkeep -scan, exported by crashmail SCAN;
// results posted by urnkeep -r and tossed by crashmail into the echomail area. The control
// file is the shipped example with its paths moved into the test node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "e2e/crashmail_node.h"
#include "e2e/ftn_packet.h"
#include "msgbase/msg_header.h"
#include "support/node.h"
#include "support/unwritable.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "the example control file lacks " << from;
    for (; at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The shipped example control file, with its directories moved into `node` and its result
// packets going to `inbound`.
std::string example_control(const TestNode& node, const std::string& inbound) {
    std::string text = read_source("doc/urnkeep.ctl.example");
    text = replace_all(text, "/var/spool/ftn/msg/netmail", node.root() + "/netmail");
    text = replace_all(text, "/var/lib/urnkeep", node.root() + "/work");
    text = replace_all(text, "/var/log/urnkeep/urnkeep.log", node.root() + "/urnkeep.log");
    text = replace_all(text, "/var/spool/ftn/urnkeep", inbound);
    return text;
}

// The example's election ELECT1 runs from 2027-03-01 to 2027-03-15 (UTC days).
const std::string DURING_VOTE = std::to_string(utc_seconds(2027, 3, 10, 12));
const std::string AFTER_VOTE = std::to_string(utc_seconds(2027, 3, 16, 0, 30));

// Tosses a ballot from 2:280/5 and a help request from the point 1:100/7.3 into the node's
// netmail directory, as crashmail does with mail from the mailer.
void toss_requests(CrashmailNode& cm) {
    ASSERT_EQ(
        cm.write_netmail("John Smith", "2:280/5", "urnkeep", "2:280/1", "ELECT1", "YES !secret\n")
            .status,
        0);
    ASSERT_EQ(cm.write_netmail("Jane Doe", "1:100/7.3", "urnkeep", "2:280/1", "%HELP", "\n").status,
              0);
    CommandResult t = cm.toss_dir(cm.path("pktin"));
    ASSERT_EQ(t.status, 0) << t.output;
    ASSERT_EQ(cm.area_messages("netmail").size(), 2u) << cm.log();
}

TEST(CrashmailRoundTrip, BallotAndHelpAnsweredAndExported) {
    SKIP_WITHOUT_CRASHMAIL();
    TestNode node;
    CrashmailNode cm(node);
    node.write_control(example_control(node, cm.path("spool")));
    toss_requests(cm);

    RunResult r = node.run({"-scan"}, {{"URNKEEP_CLOCK", DURING_VOTE}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 messages processed out of 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 secret\r\n");

    // KILL removed both requests; the two replies follow crashmail's numbering and its
    // lower-case names, and are Local without Sent: what crashmail SCAN exports.
    auto stored = cm.area_messages("netmail");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].name, "4.msg");
    EXPECT_EQ(stored[1].name, "5.msg");
    for (const auto& m : stored) {
        EXPECT_EQ(m.header.Attribute & (ATTR_LOCAL | ATTR_SENT), ATTR_LOCAL) << m.name;
        EXPECT_EQ(header_text(m.header.fromUserName, 36), "urnkeep v1.23") << m.name;
    }

    CommandResult s = cm.scan();
    ASSERT_EQ(s.status, 0) << s.output;
    auto packets = cm.outbound_packets();
    ASSERT_EQ(packets, (std::vector<std::string>{"outbound.001/00640007.pnt/00000003.out",
                                                 "outbound/01180005.out"}))
        << cm.log();

    struct Expected {
        FtnAddress to;
        const char* to_name;
        const char* subject;
    } expected[] = {
        {{1, 100, 7, 3}, "Jane Doe", "return receipt (help)"},
        {{2, 280, 5, 0}, "John Smith", "return receipt (ELECT1)"},
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        std::string error;
        auto p = parse_packet(node.read("cm/" + packets[i]), &error);
        ASSERT_TRUE(p) << packets[i] << ": " << error;
        EXPECT_EQ(p->orig, (FtnAddress{2, 280, 1, 0})) << packets[i];
        EXPECT_EQ(p->dest, expected[i].to) << packets[i];
        ASSERT_EQ(p->messages.size(), 1u) << packets[i];
        const PacketMessage& m = p->messages[0];
        EXPECT_EQ(netmail_destination(*p, m), expected[i].to) << packets[i];
        EXPECT_EQ(netmail_origin(*p, m), (FtnAddress{2, 280, 1, 0})) << packets[i];
        EXPECT_EQ(m.to, expected[i].to_name);
        EXPECT_EQ(m.from, "urnkeep v1.23");
        EXPECT_EQ(m.subject, expected[i].subject);
        EXPECT_EQ(kludge(m.text, "PID"), "urnkeep v1.23") << packets[i];
    }
    auto receipt = parse_packet(node.read("cm/outbound/01180005.out"));
    ASSERT_TRUE(receipt);
    auto lines = body_lines(receipt->messages[0].text);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "your ballot was received and processed. thank you!"),
        lines.end());

    // Exported once: the replies are now Sent, and neither crashmail nor urnkeep takes them
    // again.
    for (const auto& m : cm.area_messages("netmail"))
        EXPECT_TRUE(m.header.Attribute & ATTR_SENT) << m.name;
    RunResult again = node.run({"-scan"}, {{"URNKEEP_CLOCK", DURING_VOTE}});
    EXPECT_NE(again.out.find("0 messages processed out of 2\n"), std::string::npos) << again.out;
    EXPECT_EQ(cm.area_messages("netmail").size(), 2u);
}

// The shipped scan unit's commands, run as systemd runs them (its ExecStart= lines in order
// until one fails, then its ExecStopPost= lines whatever happened), and the README's cron line
// for the scan, run by sh as cron runs it, each with the package's paths moved into the test
// node: a run that answers the help request and cannot mark the ballot's message ends with
// status 3, and the reply it wrote is exported all the same.
TEST(CrashmailRoundTrip, TheRepliesOfARunThatEndsWithStatus3AreExported) {
    SKIP_WITHOUT_CRASHMAIL();
    const std::string readme = read_source("README.md");
    const std::string cron_marker = "\n    */5 * * * * ";
    size_t cron_at = readme.find(cron_marker);
    ASSERT_NE(cron_at, std::string::npos) << "README.md shows no cron line for the scan";
    cron_at += cron_marker.size();
    const std::string cron_line = readme.substr(cron_at, readme.find('\n', cron_at) - cron_at);
    std::vector<std::string> unit_start, unit_after;
    std::istringstream unit(read_source("doc/systemd/urnkeep-scan.service"));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ExecStart=", 0) == 0) unit_start.push_back(line.substr(10));
        if (line.rfind("ExecStopPost=", 0) == 0) unit_after.push_back(line.substr(13));
    }
    ASSERT_FALSE(unit_start.empty());
    // The README's script for the statuses: the indented block after its lead-in.
    const std::string script_marker = "What a script should do with the status:";
    size_t script_at = readme.find("\n\n    ", readme.find(script_marker));
    ASSERT_NE(script_at, std::string::npos) << "README.md shows no script for the statuses";
    std::string script;
    for (size_t at = script_at + 2; readme.compare(at, 4, "    ") == 0;) {
        size_t nl = readme.find('\n', at);
        script += readme.substr(at + 4, nl - at - 4) + "\n";
        at = nl + 1;
    }

    for (const char* way : {"unit", "cron", "script"}) {
        SCOPED_TRACE(way);
        TestNode node;
        CrashmailNode cm(node);
        node.write_control(example_control(node, cm.path("spool")));
        toss_requests(cm);
        if (HasFatalFailure()) return;
        // The ballot's message may not be written, so it cannot be marked received.
        std::string ballot;
        for (const StoredMessage& m : cm.area_messages("netmail"))
            if (header_text(m.header.subject, 72) == "ELECT1") ballot = m.name;
        Unwritable unmarkable(node.root() + "/netmail/" + ballot);
        if (!unmarkable.ok()) GTEST_SKIP() << "SKIPPED LOUDLY: a message cannot be made unwritable";
        auto local = [&](std::string command) {
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"/usr/bin/urnkeep", node.root() + "/urnkeep"},
                     {"/etc/urnkeep/urnkeep.ctl", node.root() + "/urnkeep.CTL"},
                     {"/var/spool/ftn/msg/netmail", node.root() + "/netmail"},
                     {"/var/spool/ftn/crashmail.prefs", cm.prefs()},
                     {"/usr/bin/crashmail", find_program("crashmail")},
                     {"/usr/bin/flock", find_program("flock")}})
                for (size_t at = command.find(from); at != std::string::npos;
                     at = command.find(from, at + to.size()))
                    command.replace(at, from.size(), to);
            return command;
        };
        // The script calls the programs by their names, as a sysop's PATH finds them.
        const char* path_env = std::getenv("PATH");
        const std::string path = fs::path(urnkeep_binary()).parent_path().string() + ":" +
                                 (path_env ? path_env : "/usr/bin:/bin");
        auto run = [&](const std::string& command) {
            return run_command({"env", "TZ=UTC0", "URNKEEP_CLOCK=" + DURING_VOTE,
                                "URNKEEP_SYSTEM_DIR=", "PATH=" + path, "sh", "-c", local(command)},
                               node.root());
        };
        if (std::string(way) == "unit") {
            CommandResult first = run(unit_start[0]);
            EXPECT_EQ(first.status, 3) << first.output;
            for (size_t i = 1; i < unit_start.size() && first.status == 0; ++i)
                ASSERT_EQ(run(unit_start[i]).status, 0) << unit_start[i];
            for (const std::string& command : unit_after) {
                CommandResult r = run(command);
                EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
            }
        } else {
            CommandResult r = run(std::string(way) == "cron" ? cron_line : script);
            EXPECT_NE(r.output.find("urnkeep: " + node.root() + "/netmail/" + ballot + ": " +
                                    unmarkable.reason() + " (can't mark "),
                      std::string::npos)
                << r.output;
            if (std::string(way) == "script") {
                EXPECT_NE(r.output.find("urnkeep -scan ended with status 3"), std::string::npos)
                    << r.output;
            }
        }
        // The help reply went out to the point 1:100/7.3; the ballot waits for a later run.
        auto packets = cm.outbound_packets();
        ASSERT_EQ(packets, (std::vector<std::string>{"outbound.001/00640007.pnt/00000003.out"}))
            << cm.log();
        auto p = parse_packet(node.read("cm/" + packets[0]));
        ASSERT_TRUE(p && p->messages.size() == 1u);
        EXPECT_EQ(p->messages[0].subject, "return receipt (help)");
        unmarkable.undo();
        std::vector<StoredMessage> left = cm.area_messages("netmail");
        ASSERT_EQ(left.size(), 2u);  // the ballot and the reply; KILL took the help request
        EXPECT_EQ(left[0].name, ballot);
        EXPECT_FALSE(left[0].header.Attribute & ATTR_RECD);
    }
}

// Where the result packets go and how crashmail takes them in: a directory of the robot's own
// tossed with TOSSDIR ... NOSECURITY (what the README advises), or crashmail's inbound tossed
// with a plain TOSS when the node's own address is a link of the area.
struct Posting {
    const char* name;
    bool own_directory;
    friend void PrintTo(const Posting& p, std::ostream* os) { *os << p.name; }
};

class CrashmailResults : public ::testing::TestWithParam<Posting> {};

TEST_P(CrashmailResults, PostedIntoTheAreaOnceAndSentToTheUplink) {
    SKIP_WITHOUT_CRASHMAIL();
    const Posting& posting = GetParam();
    TestNode node;
    CrashmailNode cm(node, {.accept_own_packets = !posting.own_directory});
    std::string inbound = posting.own_directory ? cm.path("spool") : node.root() + "/inbound";
    node.write_control(example_control(node, inbound));
    toss_requests(cm);
    ASSERT_EQ(node.run({"-scan"}, {{"URNKEEP_CLOCK", DURING_VOTE}}).status, 0);

    RunResult r = node.run({"-r", "ELECT1"}, {{"URNKEEP_CLOCK", AFTER_VOTE}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("posting result PKTs for area VOTES"), std::string::npos) << r.out;
    std::string rel_inbound = posting.own_directory ? "cm/spool" : "inbound";
    ASSERT_EQ(node.list(rel_inbound), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));

    CommandResult t = posting.own_directory ? cm.toss_dir(inbound) : cm.toss();
    ASSERT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(node.list(rel_inbound), std::vector<std::string>{}) << "packets left untossed";
    EXPECT_EQ(cm.area_messages("bad").size(), 0u) << "bad or duplicate messages\n" << cm.log();

    auto posted = cm.area_messages("votes");
    ASSERT_EQ(posted.size(), 2u) << cm.log();
    struct Report {
        const char* file;
        const char* title;
    } reports[] = {{"work/ELECT1.RES", "urnkeep result report"},
                   {"work/ELECT1.QUO", "urnkeep quorum report"}};
    const std::vector<std::string> trailer = {
        "", "--- urnkeep v1.23", " * Origin: Election robot at Somewhere, Earth (2:280/1)"};
    for (size_t i = 0; i < 2; ++i) {
        const StoredMessage& m = posted[i];
        EXPECT_EQ(header_text(m.header.toUserName, 36), "ALL");
        EXPECT_EQ(header_text(m.header.fromUserName, 36), "urnkeep v1.23");
        EXPECT_EQ(header_text(m.header.subject, 72), reports[i].title);
        // The report arrives whole, line for line, followed by the tear and origin lines.
        std::vector<std::string> want = text_lines(node.read(reports[i].file));
        ASSERT_FALSE(want.empty()) << reports[i].file;
        want.insert(want.end(), trailer.begin(), trailer.end());
        EXPECT_EQ(body_lines(m.text), want) << reports[i].file;
        EXPECT_EQ(kludge(m.text, "PID"), "urnkeep v1.23");
        EXPECT_TRUE(kludge(m.text, "MSGID")) << m.name;
    }

    // crashmail sent both messages on to the area's uplink, 2:280/2, in the area VOTES.
    std::vector<PacketMessage> uplink;
    for (const auto& rel : cm.outbound_packets()) {
        std::string error;
        auto p = parse_packet(node.read("cm/" + rel), &error);
        ASSERT_TRUE(p) << rel << ": " << error;
        if (p->dest == FtnAddress{2, 280, 2, 0})
            uplink.insert(uplink.end(), p->messages.begin(), p->messages.end());
        else
            EXPECT_NE(p->dest, (FtnAddress{2, 280, 1, 0})) << "echomail sent back to the node";
    }
    ASSERT_EQ(uplink.size(), 2u) << cm.log();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(text_lines(uplink[i].text).at(0), "AREA:VOTES");
        EXPECT_EQ(uplink[i].subject, reports[i].title);
    }

    // A later -r posts nothing more.
    RunResult later = node.run({"-r", "ELECT1"}, {{"URNKEEP_CLOCK", AFTER_VOTE}});
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(node.list(rel_inbound), std::vector<std::string>{});

    // Echomail that the uplink sends into the area is not queued back to the node's own
    // address, which is there only so that it may write to the area.
    ASSERT_EQ(cm.write_echomail("VOTES", "from the uplink", "hello\n").status, 0);
    CommandResult echo = cm.toss_dir(cm.path("pktin"));
    ASSERT_EQ(echo.status, 0) << echo.output;
    ASSERT_EQ(cm.area_messages("votes").size(), 3u) << cm.log();
    for (const auto& rel : cm.outbound_packets()) {
        auto p = parse_packet(node.read("cm/" + rel), nullptr);
        ASSERT_TRUE(p) << rel;
        EXPECT_NE(p->dest, (FtnAddress{2, 280, 1, 0})) << "echomail queued for the node itself";
    }
}

INSTANTIATE_TEST_SUITE_P(Posting, CrashmailResults,
                         ::testing::Values(Posting{"TossdirOfItsOwn", true},
                                           Posting{"TossOfTheInbound", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace urnkeep::test

namespace urnkeep::test {
namespace {

// Two elections that post into one area in two runs. The MSGID serials of the second run must
// differ from the first run's, or a tosser's duplicate check (crashmail's here, and every
// tosser's downstream) throws the second election's reports away.
TEST(CrashmailRoundTrip, SecondElectionInTheSameAreaIsNoDuplicate) {
    SKIP_WITHOUT_CRASHMAIL();
    TestNode node;
    CrashmailNode cm(node);
    std::string ctl = example_control(node, cm.path("spool"));
    ctl +=
        "DEFINE ELECT2\n  AREA VOTES\n  FROM 2027.03.01\n  TO 2027.03.20\n  CHOICES\nA\nB\n"
        "END\n  VALID 2:all/all.all\nenddef\n";
    node.write_control(ctl);
    ASSERT_EQ(
        cm.write_netmail("John Smith", "2:280/5", "urnkeep", "2:280/1", "ELECT1", "YES !one\n")
            .status,
        0);
    ASSERT_EQ(cm.write_netmail("John Smith", "2:280/5", "urnkeep", "2:280/1", "ELECT2", "A !two\n")
                  .status,
              0);
    ASSERT_EQ(cm.toss_dir(cm.path("pktin")).status, 0);
    ASSERT_EQ(node.run({"-scan"}, {{"URNKEEP_CLOCK", DURING_VOTE}}).status, 0);

    ASSERT_EQ(node.run({"-r", "ELECT1"}, {{"URNKEEP_CLOCK", AFTER_VOTE}}).status, 0);
    ASSERT_EQ(cm.toss_dir(cm.path("spool")).status, 0);
    std::string later = std::to_string(utc_seconds(2027, 3, 21, 0, 30));
    ASSERT_EQ(node.run({"-r", "ELECT2"}, {{"URNKEEP_CLOCK", later}}).status, 0);
    ASSERT_EQ(cm.toss_dir(cm.path("spool")).status, 0);

    EXPECT_EQ(cm.area_messages("votes").size(), 4u);
    EXPECT_EQ(cm.area_messages("bad").size(), 0u) << cm.log();
}

}  // namespace
}  // namespace urnkeep::test

// Three nodes on the loopback, each with Debian's crashmail and binkd: the robot's 2:280/1, a
// voter's 2:280/2 and a forger's 2:280/3, all three in the nodelist. The forger has a link of
// its own to the robot's node, and writes a ballot in the voter's name and sends it over that
// link, as any node can: nothing of a netmail proves who wrote it. The election takes its voters
// from the nodelist and counts a ballot only once its sender's node confirms it.
//
// What must hold: the forger's ballot is never counted, and its confirmation request goes to
// the voter, whose node the forger cannot read; a guessed code from the forger confirms
// nothing; the voter's own ballot counts once the voter answers its confirmation request; and a
// ballot from an address that no nodelist lists is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/binkp_link.h"
#include "e2e/crashmail_node.h"
#include "msgbase/msg_header.h"
#include "support/node.h"
#include "support/nodelist_fixture.h"
#include "support/temp_dir.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Link {
    std::string address;
    std::string password;
};

// One node below `root`: crashmail with an MSG netmail area, binkd with a session password for
// each link. The robot's node routes each netmail straight to its destination; the others route
// everything through the robot's node.
struct Node {
    std::string root, me;
    std::vector<Link> links;
    int port = 0;      // where its binkd listens (the robot's) or calls (the others)
    bool hub = false;  // the robot's node, which the others call
    // The robot's node sends all its netmail through this node rather than straight to its
    // destination (as a node sends it through its hub).
    std::string route_via = "";

    std::string prefs() const { return root + "/crashmail.prefs"; }
    std::string binkd_cfg() const { return root + "/binkd.cfg"; }

    void set_up() const {
        for (const char* d : {"inb", "inbound-insecure", "tmp-inbound", "outb", "tmp",
                              "msg/netmail", "msg/bad", "pkt", "work", "urnkeep", "lists"})
            fs::create_directories(root + "/" + d);
        const std::string& r = root;
        std::string prefs_text = "SYSOP \"Sysop\"\nLOGFILE \"" + r + "/crashmail.log\"\n" +
                                 "DUPEFILE \"" + r + "/dupes\" 1000\nDUPEMODE BAD\n" +
                                 "STATSFILE \"" + r + "/stats\"\nIMPORTEMPTYNETMAIL\n" +
                                 "INBOUND \"" + r + "/inb\"\nOUTBOUND \"" + r + "/outb\"\n" +
                                 "TEMPDIR \"" + r + "/tmp\"\nCREATEPKTDIR \"" + r + "/tmp\"\n" +
                                 "PACKETDIR \"" + r + "/outb\"\nAKA " + me + ".0\n";
        for (const Link& l : links) prefs_text += "NODE " + l.address + ".0 \"\" \"\"\n";
        const std::string via = hub && route_via.empty() ? "*:*/*.*"
                                : hub                    ? route_via + ".0"
                                                         : links[0].address + ".0";
        prefs_text += "ROUTE \"*:*/*.*\" \"" + via + "\" " + me + ".0\n";
        prefs_text += "NETMAIL \"NETMAIL\" " + me + ".0 MSG \"" + r + "/msg/netmail\"\n" +
                      "AREA \"BAD\" " + me + ".0 MSG \"" + r + "/msg/bad\"\n";
        write_text(prefs(), prefs_text);

        std::string binkd = "domain fidonet " + r + "/outb 2\naddress " + me + "@fidonet\n" +
                            "sysname \"Node\"\nlocation \"loopback\"\nsysop \"Sysop\"\n" +
                            "nodeinfo 115200,TCP,BINKP\nlog " + r + "/binkd.log\n" + "inbound " +
                            r + "/inb\ninbound-nonsecure " + r +
                            "/inbound-insecure\ntemp-inbound " + r + "/tmp-inbound\n" +
                            "timeout 15\nconnect-timeout 5\n";
        for (const Link& l : links) {
            std::string where = hub ? "-" : "127.0.0.1:" + std::to_string(port);
            binkd += "node " + l.address + "@fidonet " + where + " " + l.password + "\n";
        }
        if (hub)
            binkd += "iport " + std::to_string(port) +
                     "\nlisten 127.0.0.1:" + std::to_string(port) + "\n";
        write_text(binkd_cfg(), binkd);
    }

    CommandResult crashmail(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"crashmail", "SETTINGS", prefs()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, root);
    }

    // Writes a netmail as the node's sysop writes it, in the name of `from_addr` (the node's
    // own address, or another one), and hands it to the node's crashmail, which sends it on.
    void send(const std::string& from_name, const std::string& from_addr, const std::string& to,
              const std::string& subject, const std::string& text) const {
        static int n = 0;
        const std::string file = root + "/text" + std::to_string(++n) + ".txt";
        write_text(file, text);
        CommandResult w = run_command(
            {"crashwrite", "DIR", root + "/pkt", "FROMNAME", from_name, "FROMADDR", from_addr,
             "TONAME", "urnkeep", "TOADDR", to, "SUBJECT", subject, "TEXT", file},
            root);
        ASSERT_EQ(w.status, 0) << w.output;
        CommandResult t = crashmail({"TOSSDIR", root + "/pkt", "NOSECURITY"});
        ASSERT_EQ(t.status, 0) << t.output << logs();
        ASSERT_EQ(crashmail({"SCAN"}).status, 0) << logs();
    }

    // The robot's messages that reached this node's netmail, in the order they came.
    std::vector<StoredMessage> from_robot() const {
        std::vector<StoredMessage> out;
        for (StoredMessage& m : read_msg_area(root + "/msg/netmail"))
            if (header_text(m.header.fromUserName, 36) == "urnkeep v1.23")
                out.push_back(std::move(m));
        return out;
    }

    std::string logs() const {
        return read_file(root + "/crashmail.log") + read_file(root + "/binkd.log") +
               read_file(root + "/work/urnkeep.log");
    }
};

// The nodelist of the three nodes, dated the day the test's clock stands at (2027-03-10, day 69).
std::string nodelist() {
    ListFile form;
    form.day = 69;
    form.title = "FidoNet Nodelist for Wednesday, March 10, 2027";
    return list_file({list_entry("Zone", 2, "Zone_2"), list_entry("Host", 280, "Net_280"),
                      list_entry("", 1, "Election_Robot"), list_entry("", 2, "The_Voter"),
                      list_entry("", 3, "The_Forger")},
                     form);
}

std::string control_file(const Node& robot, const std::string& status = "") {
    const std::string& r = robot.root;
    return "ADDRESS 2:280/1\nNETMAIL " + r + "/msg/netmail\nWORKDIR " + r + "/work\nLOG " + r +
           "/work/urnkeep.log\nINBOUND " + r + "/urnkeep\nPROCESSSENT\nELECTORATE " + r +
           "/lists/NODELIST\n" + (status.empty() ? "" : "STATUS " + status + "\n") +
           "DEFINE ELECT1\n  AREA VOTES\n  FROM 2027.03.01\n  TO 2027.03.15\n  CHOICES\n"
           "YES\nNO\nEND\n  ELECTORATE\n  ENQUIRE\nenddef\n";
}

// The robot's node: what came in tossed, the requests answered, the replies sent on.
void robot_pass(const Node& robot) {
    ASSERT_EQ(robot.crashmail({"TOSS"}).status, 0) << robot.logs();
    CommandResult scan = run_command(
        {"env", "TZ=UTC0", "URNKEEP_CLOCK=" + std::to_string(utc_seconds(2027, 3, 10, 12)),
         urnkeep_binary(), "--config", robot.root + "/urnkeep.ctl", "-scan"},
        robot.root);
    ASSERT_EQ(scan.status, 0) << scan.output << robot.logs();
    ASSERT_EQ(robot.crashmail({"SCAN"}).status, 0) << robot.logs();
}

// A node polls the robot's node and tosses what it got.
void poll_robot(const std::string& binkd, const Node& node) {
    CommandResult p = binkp_poll(binkd, node.binkd_cfg(), "2:280/1", node.root);
    ASSERT_EQ(p.status, 0) << p.output << node.logs();
    ASSERT_EQ(node.crashmail({"TOSS"}).status, 0) << node.logs();
}

bool holds(const StoredMessage& m, const std::string& words) {
    return m.text.find(words) != std::string::npos;
}

// What a voter's editor makes of a reply: the subject with "Re: ", each line of the text quoted.
std::string quoted_reply(const std::string& text) {
    std::string out = "Hello urnkeep,\r\r";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] == '\n') line.erase(0, 1);
        if (line.empty() || line[0] != '\x01') out += " JS> " + line + "\r";
        start = end + 1;
    }
    return out + "\rJohn\r";
}

// The three nodes below a directory of their own, set up, the nodelist and the control file in
// place (with `status` as the replies' attribute letters), the robot's binkd serving.
struct Network {
    TempDir dir;
    int port = free_port();
    Node robot, voter, forger;
    std::unique_ptr<BinkdServer> server;

    Network(const std::string& binkd, const std::string& route_via = "",
            const std::string& status = "")
        : robot{dir.path() + "/robot",
                "2:280/1",
                {{"2:280/2", "VOTERPW"}, {"2:280/3", "FORGERPW"}},
                port,
                true,
                route_via},
          voter{dir.path() + "/voter", "2:280/2", {{"2:280/1", "VOTERPW"}}, port},
          forger{dir.path() + "/forger", "2:280/3", {{"2:280/1", "FORGERPW"}}, port} {
        for (const Node* n : {&robot, &voter, &forger}) n->set_up();
        write_text(robot.root + "/lists/NODELIST.069", nodelist());
        write_text(robot.root + "/urnkeep.ctl", control_file(robot, status));
        server = std::make_unique<BinkdServer>(binkd, robot.binkd_cfg(), port);
    }
};

TEST(ThreeNodes, AForgedBallotIsNeverCountedAndTheVotersOwnCountsOnceConfirmed) {
    SKIP_WITHOUT_CRASHMAIL();
    const std::string binkd = binkd_program();
    SKIP_WITHOUT_BINKD(binkd);
    Network net(binkd);
    ASSERT_NE(net.port, 0);
    const Node &robot = net.robot, &voter = net.voter, &forger = net.forger;

    // The forger votes in the voter's name, and from an address that no nodelist lists.
    forger.send("John Smith", "2:280/2", "2:280/1", "ELECT1", "NO !forged\r");
    forger.send("Nobody", "2:280/9999", "2:280/1", "ELECT1", "NO !unlisted\r");
    if (HasFatalFailure()) return;
    poll_robot(binkd, forger);
    robot_pass(robot);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(fs::exists(robot.root + "/work/ELECT1.VOT")) << robot.logs();

    // Nothing comes back to the forger: the confirmation request went to the voter's node.
    poll_robot(binkd, forger);
    EXPECT_TRUE(forger.from_robot().empty()) << forger.logs();
    // The forger guesses a code, in the voter's name.
    forger.send("John Smith", "2:280/2", "2:280/1", "ELECT1", "%CONFIRM 0000-0000-0000-0000\r");
    if (HasFatalFailure()) return;
    poll_robot(binkd, forger);
    robot_pass(robot);
    if (HasFatalFailure()) return;

    // The voter sends a ballot of its own, and finds the robot's answers in its netmail: the
    // forged ballot's confirmation request, the answer to the forger's guess, then its own.
    voter.send("John Smith", "2:280/2", "2:280/1", "ELECT1", "YES !secret\r");
    if (HasFatalFailure()) return;
    poll_robot(binkd, voter);
    robot_pass(robot);
    if (HasFatalFailure()) return;
    poll_robot(binkd, voter);
    std::vector<StoredMessage> answers = voter.from_robot();
    ASSERT_EQ(answers.size(), 3u) << voter.logs() << robot.logs();
    EXPECT_TRUE(holds(answers[0], "    choice:   NO\r\n    password: forged\r\n"))
        << answers[0].text;
    EXPECT_TRUE(holds(answers[1], "the code confirms no ballot of yours"));
    EXPECT_TRUE(holds(answers[2], "    choice:   YES\r\n    password: secret\r\n"));
    const std::string subject = header_text(answers[2].header.subject, 72);
    EXPECT_EQ(subject, "ELECT1 - confirm your ballot");
    EXPECT_FALSE(fs::exists(robot.root + "/work/ELECT1.VOT")) << "nothing counts unconfirmed";

    // The voter answers its own request, quoting it, as an editor's reply does.
    voter.send("John Smith", "2:280/2", "2:280/1", "Re: " + subject, quoted_reply(answers[2].text));
    if (HasFatalFailure()) return;
    poll_robot(binkd, voter);
    robot_pass(robot);
    if (HasFatalFailure()) return;
    EXPECT_EQ(read_file(robot.root + "/work/ELECT1.VOT"), "YES John_Smith 2:280/2.0 secret\r\n")
        << robot.logs();
    poll_robot(binkd, voter);
    answers = voter.from_robot();
    ASSERT_EQ(answers.size(), 4u) << voter.logs() << robot.logs();
    EXPECT_TRUE(holds(answers[3], "your ballot was received and processed. thank you!"));

    // The ballot from 2:280/9999 was refused: the robot wrote the not-validated reply to it.
    bool refused = false;
    for (const StoredMessage& m : read_msg_area(robot.root + "/msg/netmail")) {
        if (header_text(m.header.fromUserName, 36) == "urnkeep v1.23" && m.header.destNode == 9999)
            refused = holds(m, "you are not validated");
    }
    EXPECT_TRUE(refused) << robot.logs();
    // No code was ever written to the log, and the pending store is the node user's alone.
    const std::string log = read_file(robot.root + "/work/urnkeep.log");
    EXPECT_EQ(log.find(answers[2].text.substr(answers[2].text.find("%CONFIRM ") + 9, 19)),
              std::string::npos);
    EXPECT_EQ(fs::status(robot.root + "/work/ELECT1.PND").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The code of the first confirmation request among the packets in `dir`, or "".
std::string code_in_packets(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string bytes = read_file(e.path().string());
        size_t at = bytes.find("%CONFIRM ");
        if (at != std::string::npos) return bytes.substr(at + 9, 19);
    }
    return "";
}

// What ENQUIRE does not protect against, and what narrows it: when the robot's node sends its
// netmail through the forger's (its hub, say), the forger reads the voter's confirmation request
// on its way and confirms in the voter's name. With STATUS C D the request goes crash and
// direct to the voter's node, past the route, and the forger sees nothing of it.
TEST(ThreeNodes, ARouteThroughTheForgerLetsItConfirmUnlessTheRepliesGoCrashAndDirect) {
    SKIP_WITHOUT_CRASHMAIL();
    const std::string binkd = binkd_program();
    SKIP_WITHOUT_BINKD(binkd);
    for (const std::string status : {"", "C D"}) {
        SCOPED_TRACE("STATUS " + status);
        Network net(binkd, "2:280/3", status);
        ASSERT_NE(net.port, 0);
        const Node &robot = net.robot, &voter = net.voter, &forger = net.forger;

        forger.send("John Smith", "2:280/2", "2:280/1", "ELECT1", "NO !forged\r");
        if (HasFatalFailure()) return;
        poll_robot(binkd, forger);
        robot_pass(robot);
        if (HasFatalFailure()) return;
        // The forger's next poll: the packets it gets, before its tosser sends them on.
        CommandResult p = binkp_poll(binkd, forger.binkd_cfg(), "2:280/1", forger.root);
        ASSERT_EQ(p.status, 0) << p.output << forger.logs();
        const std::string stolen = code_in_packets(forger.root + "/inb");
        if (status.empty()) {
            ASSERT_EQ(stolen.size(), 19u) << "the request went through the forger's node";
            forger.send("John Smith", "2:280/2", "2:280/1", "ELECT1", "%CONFIRM " + stolen + "\r");
            if (HasFatalFailure()) return;
            poll_robot(binkd, forger);
            robot_pass(robot);
            if (HasFatalFailure()) return;
            EXPECT_EQ(read_file(robot.root + "/work/ELECT1.VOT"),
                      "NO John_Smith 2:280/2.0 forged\r\n")
                << "a forger on the route can confirm: the limit the README names";
        } else {
            EXPECT_EQ(stolen, "") << "a crash and direct request passes no other node";
            poll_robot(binkd, voter);
            std::vector<StoredMessage> got = voter.from_robot();
            ASSERT_EQ(got.size(), 1u) << voter.logs() << robot.logs();
            EXPECT_TRUE(holds(got[0], "    choice:   NO\r\n    password: forged\r\n"));
            EXPECT_FALSE(fs::exists(robot.root + "/work/ELECT1.VOT"));
        }
    }
}

}  // namespace
}  // namespace urnkeep::test

// The directories a node shares with its tosser, mailer, editors and other users, and the
// things a real node meets in them: links and FIFOs where the robot's files go, clock steps,
// forged robot mail, the top of the message numbering, a console nobody reads, messages still
// being written, a move directory that is not there, and a second robot in the netmail
// directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "msgbase/scan_stamp.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

using Env = std::map<std::string, std::string>;

// 1993-03-05, noon UTC: ELECT1 is open and OVER is over.
const long CLOCK = utc_seconds(1993, 3, 5, 12, 0, 0);
const long LONG_AGO = utc_seconds(1990, 1, 1, 0, 0, 0);
// A run is killed after this long: only a run that hangs takes so long.
constexpr int BOUND_SECONDS = 20;

std::string election(const std::string& name, const std::string& from, const std::string& to,
                     const std::string& options = "") {
    return "DEFINE " + name + "\n  AREA VOTES\n" + options + "  FROM " + from + "\n  TO " + to +
           "\n  CHOICES\nYES\nNO\nEND\n  VALID 2:280/all.all\nenddef\n";
}

const std::string ELECTIONS =
    election("ELECT1", "1993.03.01", "1993.03.15") + election("OVER", "1993.01.01", "1993.02.01");

TestMessage request(const std::string& subject, const std::string& text = "") {
    TestMessage m;
    m.subject = subject;
    m.body = text + '\0';
    return m;
}

RunResult run(const TestNode& node, const std::vector<std::string>& args, Env env = {},
              bool closed_stdout = false) {
    if (!env.count("URNKEEP_CLOCK")) env["URNKEEP_CLOCK"] = std::to_string(CLOCK);
    RunOptions options;
    options.timeout_seconds = BOUND_SECONDS;
    options.closed_stdout = closed_stdout;
    return node.run(args, env, options);
}

void set_mtime(const std::string& path, long t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long mtime_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

enum class Kind { NONE, REGULAR, LINK, FIFO, OTHER };

Kind kind_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Kind::NONE;
    if (S_ISREG(st.st_mode)) return Kind::REGULAR;
    if (S_ISLNK(st.st_mode)) return Kind::LINK;
    if (S_ISFIFO(st.st_mode)) return Kind::FIFO;
    return Kind::OTHER;
}

// The replies of the robot in netmail/, by file name, with the name they are addressed to.
std::map<std::string, std::string> replies(const TestNode& node) {
    std::map<std::string, std::string> out;
    for (const std::string& name : node.list("netmail")) {
        if (kind_of(node.root() + "/netmail/" + name) != Kind::REGULAR) continue;
        std::string b = node.read("netmail/" + name);
        if (b.size() < 190 || header_text(b.data(), 36) != "urnkeep v1.23") continue;
        out[name] = header_text(b.data() + 36, 36);
    }
    return out;
}

bool marked(const TestNode& node, const std::string& rel) {
    return (node.read(rel)[186] & 0x04) != 0;
}

// The packets in inbound/ that are regular files.
std::vector<std::string> packets(const TestNode& node) {
    std::vector<std::string> out;
    for (const std::string& name : node.list("inbound"))
        if (name.size() == 12 && name.substr(8) == ".PKT" &&
            kind_of(node.root() + "/inbound/" + name) == Kind::REGULAR)
            out.push_back(name);
    return out;
}

TEST(SharedDirectories, LinksAndFifosAtTheRobotsNamesAreNeitherFollowedNorWaitedFor) {
    // A link or a FIFO put where the robot creates, renews or looks for a file of its own. The
    // run ends, does its work under other names, and leaves the link's target alone.
    struct Case {
        const char* trap;  // below the node's root
        Kind kind;
        const char* args;
        bool replaced;  // the robot's own file takes the name over (the stamp, a report)
    } cases[] = {
        {"netmail/urnkeep.tim", Kind::LINK, "-scan", true},
        {"netmail/urnkeep.tim", Kind::FIFO, "-scan", true},
        {"inbound/00000000.PKT", Kind::LINK, "-r", false},
        {"inbound/00000000.PKT", Kind::FIFO, "-r", false},
        {"inbound/00000001.TMP", Kind::FIFO, "-r", false},
        {"work/OVER.RES", Kind::LINK, "-r", true},
        {"work/OVER.QUO", Kind::FIFO, "-r", true},
        {"work/OVER.VOT", Kind::FIFO, "-r", false},
        {"netmail/7.MSG", Kind::LINK, "-scan", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.trap) + (c.kind == Kind::LINK ? " as a link" : " as a FIFO"));
        TestNode node;
        node.write_standard_control(ELECTIONS);
        node.dir().write("work/OVER.VOT", "YES Ann_Voter 2:280/5.0 pw\r\n");
        node.put_message("1.MSG", request("ELECT1", "YES !pw\r"));
        // The target of a link: a message for the robot outside the netmail directory, which
        // must be neither marked, nor answered, nor emptied.
        const std::string victim = node.root() + "/victim";
        const std::string victim_bytes = request("%HELP").bytes();
        node.dir().write("victim", victim_bytes);
        set_mtime(victim, LONG_AGO);
        const std::string trap = node.root() + "/" + c.trap;
        if (std::string(c.trap) == "work/OVER.VOT") ::unlink(trap.c_str());
        if (c.kind == Kind::LINK) {
            ASSERT_EQ(::symlink(victim.c_str(), trap.c_str()), 0);
        } else {
            ASSERT_EQ(::mkfifo(trap.c_str(), 0644), 0);
        }

        RunResult r =
            std::string(c.args) == "-scan" ? run(node, {"-scan"}) : run(node, {"-r", "OVER"});
        if (r.status == RunResult::TIMED_OUT) {
            ADD_FAILURE() << "the run hung";
            continue;
        }
        // A FIFO where the ledger should be is no ledger that can be read: said, and the run
        // ends with status 3. Everything else is passed over or replaced without a word.
        const bool unreadable_ledger = std::string(c.trap) == "work/OVER.VOT";
        EXPECT_EQ(r.status, unreadable_ledger ? 3 : 0) << r.out << r.err;
        if (unreadable_ledger) {
            EXPECT_EQ(r.err, "urnkeep: " + trap + ": No such device or address\n");
        }
        EXPECT_EQ(node.read("victim"), victim_bytes);
        EXPECT_EQ(mtime_of(victim), LONG_AGO);
        EXPECT_EQ(kind_of(trap), c.replaced ? Kind::REGULAR : c.kind);
        if (std::string(c.args) == "-scan") {
            EXPECT_EQ(replies(node).size(), 1u) << r.out;
            EXPECT_TRUE(marked(node, "netmail/1.MSG"));
            EXPECT_EQ(kind_of(node.root() + "/netmail/urnkeep.tim"), Kind::REGULAR);
        } else if (std::string(c.trap) == "work/OVER.VOT") {
            // No ledger to read: no report and no posting, but no hang either.
            EXPECT_TRUE(packets(node).empty());
        } else {
            EXPECT_EQ(packets(node).size(), 2u) << r.out;
            EXPECT_EQ(kind_of(node.root() + "/work/OVER.RES"), Kind::REGULAR);
        }
        // Nothing of the robot's is left under a temporary name.
        for (const char* d : {"netmail", "work", "inbound"})
            for (const std::string& name : node.list(d))
                EXPECT_FALSE(name.rfind("urnkeep.", 0) == 0 && name != "urnkeep.tim" &&
                             name != "urnkeep.msgid" && name != "urnkeep.msgid2" &&
                             name != "urnkeep.own" && name != "urnkeep.lck")
                    << d << "/" << name;
    }
}

TEST(ScanClock, ANewMessageIsAnsweredWhateverTheClockSaidWhenItArrived) {
    const std::string cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Summer time ends on 2026-10-25 at 01:00 UTC: 02:00 to 03:00 local time comes twice.
    const long scan = utc_seconds(2026, 10, 25, 0, 30, 0);  // 02:30 summer time
    struct Case {
        const char* what;
        std::string tz;
        long first;    // the clock at the last scan
        long message;  // the file time the message arrived with
        long second;   // the clock at this scan
    } cases[] = {
        {"in the repeated hour, after the last scan", cet, scan,
         utc_seconds(2026, 10, 25, 1, 10, 0), scan + 3600},  // 02:10 winter time
        // The clock was set back by an hour after the last scan, and no scan ran until it
        // stood past the last one again.
        {"clock set back after the last scan", "UTC0", scan, scan - 1800, scan + 60},
        {"clock set back, summer time", cet, scan, scan - 1800, scan + 60},
        {"in the last scan's 2-second unit", cet, scan, scan - 1, scan + 3600},
        // The clock was set back before this scan: the last one lies in its future.
        {"last scan in the future", "UTC0", scan + 3600, scan - 600, scan},
        // A tosser that gives a message the time it was written elsewhere, or one moved in.
        {"dated long before the last scan", "UTC0", scan, LONG_AGO, scan + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_standard_control(ELECTIONS);
        TestMessage sysop = request("not for the robot");
        sysop.to = "Sysop";
        node.put_message("1.MSG", sysop, LONG_AGO);
        RunResult r =
            run(node, {"-scan"}, {{"TZ", c.tz}, {"URNKEEP_CLOCK", std::to_string(c.first)}});
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        node.put_message("2.MSG", request("%HELP"), c.message);
        r = run(node, {"-scan"}, {{"TZ", c.tz}, {"URNKEEP_CLOCK", std::to_string(c.second)}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(replies(node).size(), 1u) << r.out;
        EXPECT_TRUE(marked(node, "netmail/2.MSG"));
        EXPECT_EQ(node.read("netmail/1.MSG"), sysop.bytes());
        // The stamp now stands just before this run's listing, wherever it stood before.
        EXPECT_EQ(mtime_of(node.root() + "/netmail/urnkeep.tim"), c.second - 2);
    }
}

TEST(SharedNetmail, RobotsWithAddressesOfTheirOwnAnswerEveryRequestOfTheirOwn) {
    // Two robots, for 2:280/1 and 2:280/2, share the netmail directory; each has its control
    // file, work directory and log. Each one's scans pass the other's requests over.
    TestNode node;
    node.write_standard_control(ELECTIONS);
    node.dir().mkdir("work2");
    const std::string second = node.root() + "/second.CTL";
    node.dir().write("second.CTL", "ADDRESS 2:280/2\nNETMAIL " + node.dos_dir("netmail") +
                                       "\nWORKDIR " + node.dos_dir("work2") + "\nLOG " +
                                       node.root() + "/second.log\n" + ELECTIONS);
    auto scan = [&](int robot, long clock) {
        Env env{{"URNKEEP_CLOCK", std::to_string(clock)}};
        RunResult r =
            robot == 1 ? run(node, {"-scan"}, env) : run(node, {"--config", second, "-scan"}, env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    };
    auto for_robot = [](int16_t node_number, const std::string& subject) {
        TestMessage m = request(subject);
        m.dest_node = node_number;
        return m;
    };
    TestMessage sysop = request("not for a robot");
    sysop.to = "Sysop";
    node.put_message("1.MSG", sysop, LONG_AGO);
    scan(1, CLOCK);
    scan(2, CLOCK + 60);

    // A request for each robot arrives; the first robot scans twice before the second scans.
    node.put_message("2.MSG", for_robot(2, "%HELP"), CLOCK + 90);
    node.put_message("3.MSG", for_robot(1, "%LIST"), CLOCK + 100);
    scan(1, CLOCK + 120);
    scan(1, CLOCK + 180);
    scan(2, CLOCK + 240);
    node.put_message("6.MSG", for_robot(2, "%LIST"), CLOCK + 250);
    scan(1, CLOCK + 300);
    scan(2, CLOCK + 360);

    // Each request got its one reply, from the robot it was sent to.
    std::map<std::string, int> answered;  // "<robot's node> <reply kind>"
    for (const std::string& name : node.list("netmail")) {
        std::string b = node.read("netmail/" + name);
        if (b.size() < 190 || header_text(b.data(), 36) != "urnkeep v1.23") continue;
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(b.data()));
        ++answered[std::to_string(h.origNode) + " " + reply_kind_name(b)];
    }
    EXPECT_EQ(answered, (std::map<std::string, int>{
                            {"1 LIST_ELECTIONS", 1}, {"2 HELP", 1}, {"2 LIST_ELECTIONS", 1}}));
    for (const char* n : {"2.MSG", "3.MSG", "6.MSG"})
        EXPECT_TRUE(marked(node, std::string("netmail/") + n)) << n;
    EXPECT_EQ(node.read("netmail/1.MSG"), sysop.bytes());
}

TEST(NoLoops, MessagesFromTheRobotsOwnNameAreNeverAnswered) {
    TestNode node;
    node.write_standard_control(ELECTIONS);
    node.put_message("1.MSG", request("%HELP"));
    // A forged reply of this robot, from its own address.
    TestMessage own = request("%HELP");
    own.from = "urnkeep v1.23";
    own.orig_net = 280;
    own.orig_node = 1;
    node.put_message("2.MSG", own);
    // The reply of another node's robot, which would answer this one's reply in turn.
    TestMessage other =
        request("ELECT1", "\x01INTL 2:280/1 1:100/1\r\x01MSGID: 1:100/1 1\rYES !x\r");
    other.from = " URNKEEP v1.23";
    other.orig_net = 100;
    other.orig_node = 1;
    node.put_message("3.MSG", other);

    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE("scan " + std::to_string(scan + 1));
        RunResult r = run(node, {"-scan"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The one reply, and the forgery itself, which is written like one.
        EXPECT_EQ(replies(node), (std::map<std::string, std::string>{{"2.MSG", "urnkeep"},
                                                                     {"4.MSG", "John Smith"}}));
        // Passed over like messages for someone else: untouched.
        EXPECT_EQ(node.read("netmail/2.MSG"), own.bytes());
        EXPECT_EQ(node.read("netmail/3.MSG"), other.bytes());
    }
    EXPECT_FALSE(node.exists("work/ELECT1.VOT"));
}

TEST(Numbering, NoNameHasMoreThanEightDigits) {
    TestNode node;
    node.dir().mkdir("move");
    node.write_standard_control("MOVE " + node.dos_dir("move") + "\n" + ELECTIONS);
    TestMessage top = request("not for the robot");
    top.to = "Sysop";
    node.put_message("99999999.MSG", top);
    node.dir().write("move/99999999.MSG", "someone else's");
    node.put_message("1.MSG", request("%HELP"));
    node.put_message("2.MSG", request("ELECT1", "YES !pw\r"));

    RunResult r = run(node, {"-scan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Above the highest number nothing is free: the lowest free numbers are taken.
    EXPECT_EQ(replies(node), (std::map<std::string, std::string>{{"3.MSG", "John Smith"},
                                                                 {"4.MSG", "John Smith"}}));
    EXPECT_EQ(node.list("move"), (std::vector<std::string>{"1.MSG", "2.MSG", "99999999.MSG"}));
    EXPECT_EQ(node.read("move/99999999.MSG"), "someone else's");
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
    for (const char* d : {"netmail", "move"})
        for (const std::string& name : node.list(d)) EXPECT_LE(name.size(), 12u) << name;
}

TEST(Console, AStandardOutputNobodyReadsChangesNothing) {
    // "urnkeep -r OVER | head -1": the reader has gone before the robot writes.
    TestNode node;
    node.write_standard_control(ELECTIONS);
    node.dir().write("work/OVER.VOT", "YES Ann_Voter 2:280/5.0 pw\r\n");
    node.put_message("1.MSG", request("ELECT1", "YES !pw\r"));
    RunResult r = run(node, {"-r", "OVER"}, {}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(packets(node), (std::vector<std::string>{"00000000.PKT", "00000001.PKT"}));
    EXPECT_TRUE(node.exists("work/OVER.FLG"));
    EXPECT_NE(node.read("urnkeep.log").find("OVER : result packets created in area VOTES"),
              std::string::npos);

    // A scan without a console answers as ever.
    r = run(node, {"-scan"}, {}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(replies(node).size(), 1u);
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
}

TEST(SlowWriter, AMessageWrittenInTwoPiecesIsAnsweredWhole) {
    // Real time here: whether a file changed a moment ago is a matter of the system clock.
    TestNode node;
    node.write_standard_control(election("ELECT1", "2020.01.01", "2099.12.31"));
    const long now = static_cast<long>(::time(nullptr));
    node.dir().write("netmail/urnkeep.tim", "");
    set_mtime(node.root() + "/netmail/urnkeep.tim", now - 7200);
    // An old message without its NUL is whole all the same: it is handled as ever.
    TestMessage old = request("%HELP");
    old.body = "";
    node.put_message("2.MSG", old, now - 3600);
    // The first piece of a ballot, just written: no NUL yet.
    TestMessage whole = request("ELECT1", "YES !password\r");
    const std::string bytes = whole.bytes();
    const size_t cut = bytes.find("word");
    node.dir().write("netmail/1.MSG", bytes.substr(0, cut));

    RunResult r = run(node, {"-scan"}, {{"URNKEEP_CLOCK", std::to_string(now)}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(replies(node).size(), 1u);  // the help request only
    EXPECT_TRUE(marked(node, "netmail/2.MSG"));
    EXPECT_EQ(node.read("netmail/1.MSG"), bytes.substr(0, cut));
    EXPECT_FALSE(node.exists("work/ELECT1.VOT"));
    // The stamp was renewed, but its record leaves out the message left for later.
    struct stat st;
    ASSERT_EQ(::lstat((node.root() + "/netmail/1.MSG").c_str(), &st), 0);
    std::optional<ScanStamp> stamp = parse_scan_stamp(node.read("netmail/urnkeep.tim"));
    ASSERT_TRUE(stamp);
    std::optional<SeenFiles> record = seen_files_of(*stamp, "2:280/1.0");
    ASSERT_TRUE(record);
    EXPECT_FALSE(
        seen_before(*record, {"1.MSG", static_cast<uint64_t>(st.st_ino), st.st_mtime, true}));

    // The rest arrives, with the NUL a tosser ends it with.
    node.dir().write("netmail/1.MSG", bytes);
    r = run(node, {"-scan"}, {{"URNKEEP_CLOCK", std::to_string(now)}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(replies(node).size(), 2u);
    EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 password\r\n");
}

TEST(Disposal, ABallotWhoseElectionMoveFailsGoesThroughTheGeneralDisposal) {
    struct Case {
        const char* what;
        const char* general;  // outer lines
        std::function<void(const TestNode&)> check;
    } cases[] = {
        {"KILL", "KILL\n",
         [](const TestNode& node) { EXPECT_FALSE(node.exists("netmail/1.MSG")); }},
        {"MOVE", "MOVE <general>\n",
         [](const TestNode& node) {
             EXPECT_FALSE(node.exists("netmail/1.MSG"));
             EXPECT_EQ(node.list("general"), std::vector<std::string>{"1.MSG"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.dir().mkdir("general");
        std::string general = c.general;
        if (general.find("<general>") != std::string::npos)
            general = "MOVE " + node.dos_dir("general") + "\n";
        // The election's move directory does not exist.
        node.write_standard_control(general + election("ELECT1", "1993.03.01", "1993.03.15",
                                                       "  MOVE " + node.dos_dir("nowhere") + "\n"));
        node.put_message("1.MSG", request("ELECT1", "YES !pw\r"));
        RunResult r = run(node, {"-scan"});
        // The ballot is answered and disposed of; the move that failed is said, and leaves the
        // run with status 3.
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_EQ(node.read("work/ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
        EXPECT_EQ(replies(node).size(), 1u);
        EXPECT_NE(node.read("urnkeep.log").find("cannot move"), std::string::npos);
        EXPECT_NE(r.err.find("(cannot move " + node.root() + "/netmail/1.MSG to "),
                  std::string::npos)
            << r.err;
        c.check(node);
    }
}

}  // namespace
}  // namespace urnkeep::test

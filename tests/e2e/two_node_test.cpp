// Two nodes on the loopback, each with Debian's binkd and crashmail set up from the README's
// own snippets, read from README.md at run time so that the README cannot drift from what
// works.
//
// The first test runs anywhere, as whoever runs the tests, with the README's paths moved below
// a temporary directory: the voter's node 2:280/2 sends a ballot, a %HELP and a %LIST without
// text to the robot's node 2:280/1 over binkp, the robot's node runs the README's pass of the
// whole chain, and the replies and, once the election is over, both reports come back.
//
// The second follows the README's node road as a sysop does, from the package's own paths: in
// a private mount namespace (root only; the machine's own directories are not touched) the
// package is installed over /usr and /etc, its postinst makes the node, root writes binkd.cfg,
// and then, with /etc read-only, the node's user ftn does everything else: crashmail's
// settings, the check, the test request from the node's own point, binkd, whose exec line
// tosses what arrives, and the shipped units' commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/binkp_link.h"
#include "e2e/crashmail_node.h"
#include "msgbase/msg_header.h"
#include "support/mount_namespace.h"
#include "support/node.h"
#include "support/temp_dir.h"

namespace urnkeep::test {
namespace {

namespace fs = std::filesystem;

using Substitutions = std::vector<std::pair<std::string, std::string>>;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string substitute(std::string text, const Substitutions& subs) {
    for (const auto& [from, to] : subs) text = replace_all(text, from, to);
    return text;
}

// The first block of lines indented by four spaces after the line that holds `marker`, without
// the indentation: a snippet of the README as a sysop would paste it.
std::string readme_block(const std::string& readme, const std::string& marker) {
    size_t at = readme.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "README.md has no \"" << marker << "\"";
        return {};
    }
    size_t pos = readme.find('\n', at) + 1;
    while (pos < readme.size() && readme.compare(pos, 4, "    ") != 0)
        pos = readme.find('\n', pos) + 1;
    std::string block;
    while (pos < readme.size() && readme.compare(pos, 4, "    ") == 0) {
        size_t nl = readme.find('\n', pos);
        block += readme.substr(pos + 4, nl - pos - 4) + "\n";
        pos = nl + 1;
    }
    return block;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        if (!line.empty()) out.push_back(line);
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The README's snippets: the indented block after each marker.
const char* const MKDIR_BLOCK = "make the rest of the directories that the settings below name";
const char* const PREFS_BLOCK = "for the node 2:280/1 with the uplink 2:280/2 and the";
const char* const BINKD_BLOCK = "The lines of `/etc/binkd/binkd.cfg` that matter";
const char* const PASS_BLOCK = "One pass of the whole chain";
const char* const TRY_BLOCK = "To try it without a mailer";
const char* const CRASHMAIL_PREFS = "/var/spool/ftn/crashmail.prefs";

// One node: its directories under `root`, laid out as the README lays out a Debian node (the
// README's absolute paths moved below `root`), and its crashmail, binkd and urnkeep settings.
struct FtnNode {
    std::string root, me, peer;
    int port = 0, peer_port = 0;

    Substitutions paths() const {
        return {{"/var/spool/ftn", root + "/spool"},
                {"/var/lib/urnkeep", root + "/lib/urnkeep"},
                {"/var/log/", root + "/log/"},
                {"/etc/", root + "/etc/"}};
    }
    // The README's snippets are written for 2:280/1 with the uplink 2:280/2.
    Substitutions addresses() const { return {{"2:280/1", "@ME@"}, {"2:280/2", "@PEER@"}}; }
    std::string fill(std::string text) const {
        text = substitute(text, addresses());
        text = substitute(text, {{"@ME@", me}, {"@PEER@", peer}});
        return substitute(text, paths());
    }
    std::string path(const std::string& readme_path) const {
        return substitute(readme_path, paths());
    }
    std::string prefs() const { return path(CRASHMAIL_PREFS); }
    std::string binkd_cfg() const { return path("/etc/binkd/binkd.cfg"); }

    void set_up(const std::string& readme) const {
        // What the packages make: binkd's inbound and outbound and its log directory,
        // urnkeep's directories.
        for (const char* d : {"inb", "outb", "msg/netmail", "urnkeep"})
            fs::create_directories(path("/var/spool/ftn/") + d);
        for (const char* d : {"urnkeep", "binkd"}) fs::create_directories(path("/var/log/") + d);
        fs::create_directories(path("/var/lib/urnkeep"));
        // What the sysop makes.
        CommandResult mkdir =
            run_command({"sh", "-ec", fill(readme_block(readme, MKDIR_BLOCK))}, root);
        ASSERT_EQ(mkdir.status, 0) << mkdir.output;
        write_text(prefs(), fill(readme_block(readme, PREFS_BLOCK)));
        write_text(binkd_cfg(),
                   binkd_config(fill(readme_block(readme, BINKD_BLOCK)), port, peer_port));
    }

    // binkd.cfg as the README writes it, with the uplink on the loopback, and what a node on the
    // network does not need: its own port, and short time-outs.
    static std::string binkd_config(std::string text, int port, int peer_port) {
        text = replace_all(text, "uplink.example.net", "127.0.0.1:" + std::to_string(peer_port));
        text += "iport " + std::to_string(port) + "\n";
        text += "listen 127.0.0.1:" + std::to_string(port) + "\n";
        text += "timeout 15\nconnect-timeout 5\ncall-delay 1\nrescan-delay 1\n";
        return text;
    }

    CommandResult crashmail(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"crashmail", "SETTINGS", prefs()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, root);
    }
    std::vector<StoredMessage> area(const std::string& dir) const {
        return read_msg_area(path("/var/spool/ftn/msg/") + dir);
    }
    std::string logs() const {
        return read_file(path("/var/spool/ftn/crashmail.log")) +
               read_file(path("/var/log/binkd/binkd.log"));
    }
};

// One binkp session from `caller` to `callee`: what each has for the other goes across.
CommandResult poll(const std::string& binkd, const FtnNode& caller, const FtnNode& callee) {
    return binkp_poll(binkd, caller.binkd_cfg(), callee.me, caller.root);
}

// The README's pass of the whole chain, run line by line on `node` as the README writes it.
void run_readme_pass(const std::string& readme, const FtnNode& node, const std::string& clock) {
    std::string bin_dir = fs::path(urnkeep_binary()).parent_path().string();
    const char* path_env = std::getenv("PATH");
    for (const std::string& line : lines_of(readme_block(readme, PASS_BLOCK))) {
        std::string command = node.fill(line);
        CommandResult r =
            run_command({"env", "TZ=UTC0", "URNKEEP_CLOCK=" + clock,
                         "PATH=" + bin_dir + ":" + (path_env ? path_env : "/usr/bin:/bin"), "sh",
                         "-c", command},
                        node.root);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output << node.logs();
    }
}

std::string from_name(const StoredMessage& m) {
    return header_text(m.header.fromUserName, 36);
}

TEST(TwoNodes, BallotAndRequestsOverBinkpAndTheReportsBack) {
    SKIP_WITHOUT_CRASHMAIL();
    const std::string binkd = binkd_program();
    if (binkd.empty()) {
        std::fprintf(stderr,
                     "\n*** SKIPPED: binkd is not installed: the two-node test over binkp did NOT "
                     "run (apt-get install binkd) ***\n");
        GTEST_SKIP() << "binkd is not installed";
    }
    const std::string readme = read_source("README.md");
    TempDir dir;
    FtnNode robot{dir.path() + "/robot", "2:280/1", "2:280/2"};
    FtnNode voter{dir.path() + "/voter", "2:280/2", "2:280/1"};
    robot.port = voter.peer_port = free_port();
    voter.port = robot.peer_port = free_port();
    ASSERT_NE(robot.port, 0);
    robot.set_up(readme);
    voter.set_up(readme);
    // The robot's node gets the shipped control file and its texts where the package puts them.
    write_text(robot.path("/etc/urnkeep/urnkeep.ctl"),
               robot.fill(read_source("doc/urnkeep.ctl.example")));
    for (const char* text : {"active.txt", "ELECT1.txt"})
        write_text(robot.path("/etc/urnkeep/") + text, read_source(std::string("doc/") + text));
    BinkdServer server(binkd, robot.binkd_cfg(), robot.port);

    // The voter writes a ballot, and a help and a list request with nothing but the subject.
    const std::string pkt = voter.root + "/pkt";
    fs::create_directories(pkt);
    write_text(voter.root + "/ballot.txt", "YES !secret\n");
    write_text(voter.root + "/empty.txt", "");
    for (const auto& [subject, text] : std::vector<std::pair<std::string, std::string>>{
             {"ELECT1", "ballot.txt"}, {"%HELP", "empty.txt"}, {"%LIST", "empty.txt"}}) {
        CommandResult w = run_command(
            {"crashwrite", "DIR", pkt, "FROMNAME", "John Smith", "FROMADDR", voter.me, "TONAME",
             "urnkeep", "TOADDR", robot.me, "SUBJECT", subject, "TEXT", voter.root + "/" + text},
            voter.root);
        ASSERT_EQ(w.status, 0) << w.output;
    }
    CommandResult t = voter.crashmail({"TOSSDIR", pkt, "NOSECURITY"});
    ASSERT_EQ(t.status, 0) << t.output << voter.logs();
    ASSERT_EQ(voter.crashmail({"SCAN"}).status, 0) << voter.logs();
    CommandResult p = poll(binkd, voter, robot);
    ASSERT_EQ(p.status, 0) << p.output << voter.logs();

    // The robot's node: the README's pass while ELECT1 is open (2027-03-01 to 2027-03-15).
    run_readme_pass(readme, robot, std::to_string(utc_seconds(2027, 3, 10, 12)));
    if (HasFatalFailure()) return;
    EXPECT_EQ(read_file(robot.path("/var/lib/urnkeep/ELECT1.VOT")),
              "YES John_Smith 2:280/2.0 secret\r\n")
        << robot.logs();

    // The replies come back to the voter: a receipt, the help and the list reply.
    p = poll(binkd, voter, robot);
    ASSERT_EQ(p.status, 0) << p.output << voter.logs();
    ASSERT_EQ(voter.crashmail({"TOSS"}).status, 0) << voter.logs();
    std::vector<std::string> replies;
    for (const StoredMessage& m : voter.area("netmail")) {
        if (from_name(m) != "urnkeep v1.23") continue;
        EXPECT_EQ(header_text(m.header.toUserName, 36), "John Smith");
        replies.push_back(m.text);
    }
    ASSERT_EQ(replies.size(), 3u) << voter.logs() << robot.logs();
    auto replied = [&](const std::string& words) {
        for (const std::string& r : replies)
            if (r.find(words) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(replied("your ballot was received")) << "the receipt of the ballot";
    EXPECT_TRUE(replied("%HELP   -   To get this help")) << "the help";
    // The shipped texts head the list and describe the election; no built-in text.
    EXPECT_TRUE(replied("The elections held at this node.")) << "the reply to %LIST";
    EXPECT_TRUE(replied("The example election of the urnkeep package")) << "ELECT1's text";
    EXPECT_FALSE(replied("no information available")) << "the built-in text of the list";

    // After the last voting day the same pass posts both reports, once, into VOTES and out.
    run_readme_pass(readme, robot, std::to_string(utc_seconds(2027, 3, 16, 0, 30)));
    if (HasFatalFailure()) return;
    p = poll(binkd, voter, robot);
    ASSERT_EQ(p.status, 0) << p.output << voter.logs();
    ASSERT_EQ(voter.crashmail({"TOSS"}).status, 0) << voter.logs();
    std::vector<StoredMessage> posted = voter.area("votes");
    ASSERT_EQ(posted.size(), 2u) << voter.logs() << robot.logs();
    for (const StoredMessage& m : posted) EXPECT_EQ(from_name(m), "urnkeep v1.23");
    EXPECT_EQ(robot.area("votes").size(), 2u);
    EXPECT_TRUE(robot.area("bad").empty()) << robot.logs();
    EXPECT_TRUE(voter.area("bad").empty()) << voter.logs();
}

// The point 2:280/1.1 of the robot's node, with its own crashmail and binkd below `root`: it
// routes everything through its boss and polls it with a session password.
struct PointNode {
    std::string root;
    std::string prefs() const { return root + "/crashmail.prefs"; }
    std::string binkd_cfg() const { return root + "/binkd.cfg"; }

    void set_up(int boss_port) const {
        for (const char* d : {"inbound", "inbound-insecure", "tmp-inbound", "outbound", "tmp",
                              "msg/netmail", "msg/bad", "pkt"})
            fs::create_directories(root + "/" + d);
        const std::string r = root;
        write_text(prefs(), "SYSOP \"Your Name\"\nLOGFILE \"" + r + "/crashmail.log\"\n" +
                                "DUPEFILE \"" + r + "/dupes\" 1000\nDUPEMODE BAD\n" +
                                "STATSFILE \"" + r + "/stats\"\nIMPORTEMPTYNETMAIL\n" +
                                "INBOUND \"" + r + "/inbound\"\nOUTBOUND \"" + r + "/outbound\"\n" +
                                "TEMPDIR \"" + r + "/tmp\"\nCREATEPKTDIR \"" + r + "/tmp\"\n" +
                                "PACKETDIR \"" + r + "/outbound\"\nAKA 2:280/1.1\n" +
                                "NODE 2:280/1.0 \"\" \"\"\n" +
                                "ROUTE \"*:*/*.*\" \"2:280/1.0\" 2:280/1.1\n" +
                                "NETMAIL \"NETMAIL\" 2:280/1.1 MSG \"" + r + "/msg/netmail\"\n" +
                                "AREA \"BAD\" 2:280/1.1 MSG \"" + r + "/msg/bad\"\n");
        write_text(binkd_cfg(), "domain fidonet " + r + "/outbound 2\n" +
                                    "address 2:280/1.1@fidonet\nsysname \"Point\"\n" +
                                    "location \"loopback\"\nsysop \"Your Name\"\n" +
                                    "nodeinfo 115200,TCP,BINKP\nlog " + r + "/binkd.log\n" +
                                    "inbound " + r + "/inbound\ninbound-nonsecure " + r +
                                    "/inbound-insecure\ntemp-inbound " + r + "/tmp-inbound\n" +
                                    "node 2:280/1@fidonet 127.0.0.1:" + std::to_string(boss_port) +
                                    " POINTPASSWORD\n" + "timeout 15\nconnect-timeout 5\n");
    }
    CommandResult crashmail(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"crashmail", "SETTINGS", prefs()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_command(argv, root);
    }
    // One binkp session with the boss: what each has for the other goes across.
    CommandResult poll(const std::string& binkd) const {
        return binkp_poll(binkd, binkd_cfg(), "2:280/1", root);
    }
    std::string logs() const {
        return read_file(root + "/crashmail.log") + read_file(root + "/binkd.log");
    }
};

// The commands of an installed unit in the order systemd runs them: its ExecStart= lines, then
// its ExecStopPost= lines (run whatever the status of the others).
std::vector<std::string> unit_commands(const std::string& unit) {
    std::vector<std::string> out, after;
    for (const std::string& line : lines_of(read_file(unit))) {
        if (line.rfind("ExecStart=", 0) == 0) out.push_back(line.substr(10));
        if (line.rfind("ExecStopPost=", 0) == 0) after.push_back(line.substr(13));
    }
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

// The files and directories below `dir` (the directory itself included) that `uid` does not
// own, as paths relative to `outside`.
std::vector<std::string> not_owned_by(const std::string& outside, const std::string& dir,
                                      unsigned uid) {
    std::vector<std::string> out;
    std::error_code ec;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && st.st_uid != uid)
            out.push_back(p.string().substr(outside.size()));
    };
    check(outside + dir);
    for (auto it = fs::recursive_directory_iterator(outside + dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        check(it->path());
    return out;
}

TEST(TwoNodes, TheReadmeRoadAsTheNodesUserFromThePackagesPaths) {
    SKIP_WITHOUT_CRASHMAIL();
    const std::string binkd = binkd_program();
    std::string why;
    std::unique_ptr<MountNamespace> ns;
    if (binkd.empty()) {
        why = "binkd is not installed";
    } else {
        ns = MountNamespace::create(why);
    }
    if (!ns) {
        std::fprintf(stderr,
                     "\n*** SKIPPED: %s: the README's node road as ftn from the package's paths "
                     "did NOT run ***\n",
                     why.c_str());
        GTEST_SKIP() << why;
    }
    const std::string readme = read_source("README.md");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string source = URNKEEP_SOURCE_DIR;

    // The package, as its rules install it: CMake's install below /usr, and the control file
    // with its texts in /etc/urnkeep (debian/rules; the install tests hold the two to it).
    const std::string stage = dir.path() + "/stage";
    const std::string build = fs::path(urnkeep_binary()).parent_path().string();
    CommandResult staged = run_command({"env", "DESTDIR=" + stage, "cmake", "--install", build,
                                        "--prefix", "/usr", "--component", "Unspecified"},
                                       dir.path());
    ASSERT_EQ(staged.status, 0) << staged.output;
    // A build that names /lib/systemd/system for the units (the package's) puts them where a
    // Debian system with a merged /usr finds them: below /usr/lib.
    if (fs::exists(stage + "/lib")) {
        fs::create_directories(stage + "/usr/lib");
        CommandResult merged =
            run_command({"sh", "-c", "cp -a lib/. usr/lib/ && rm -rf lib"}, stage);
        ASSERT_EQ(merged.status, 0) << merged.output;
    }
    fs::create_directories(stage + "/etc/urnkeep");
    fs::copy_file(source + "/doc/urnkeep.ctl.example", stage + "/etc/urnkeep/urnkeep.ctl");
    for (const char* text : {"active.txt", "ELECT1.txt"})
        fs::copy_file(source + "/doc/" + text, stage + "/etc/urnkeep/" + text);
    ASSERT_TRUE(ns->overlay("/usr", {stage + "/usr", "/usr"}, "", why)) << why;
    ASSERT_TRUE(ns->overlay("/etc", {stage + "/etc", "/etc"}, dir.path() + "/etc-changes", why))
        << why;
    ASSERT_TRUE(ns->overlay("/var", {"/var"}, dir.path() + "/var-changes", why)) << why;
    // A fresh node: whatever node this machine has (a package installed, a node in
    // /var/spool/ftn) is taken out of the namespace's view, never out of the machine.
    NamespaceRun fresh =
        ns->run({"rm", "-rf", "/var/spool/ftn", "/var/lib/urnkeep", "/var/log/urnkeep"}, "/");
    ASSERT_EQ(fresh.status, 0) << fresh.output;
    // Its postinst, as dpkg runs it, makes the user (when it is not there) and the directories.
    NamespaceRun postinst = ns->run({"sh", source + "/debian/urnkeep.postinst", "configure"}, "/");
    ASSERT_EQ(postinst.status, 0) << postinst.output;
    std::unique_ptr<RunAs> ftn = ns->user("ftn");
    ASSERT_TRUE(ftn) << "no user ftn after the postinst";
    // What Debian's binkd package ships in the spool: its inbound and outbound.
    fresh = ns->run(
        {"install", "-d", "-o", "ftn", "-g", "ftn", "/var/spool/ftn/inb", "/var/spool/ftn/outb"},
        "/");
    ASSERT_EQ(fresh.status, 0) << fresh.output;

    // Root's part of the road: binkd.cfg, with the uplink and this test's ports.
    int port = free_port(), uplink_port = free_port();
    ASSERT_NE(port, 0);
    write_text(ns->outside("/etc/binkd/binkd.cfg"),
               FtnNode::binkd_config(readme_block(readme, BINKD_BLOCK), port, uplink_port));
    // From here on /etc is read-only, as it is to ftn (and to binkd's hooks) on a node.
    ASSERT_TRUE(ns->read_only("/etc", why)) << why;

    // The node's user: its directories, crashmail's settings, the check of a fresh node.
    const std::string spool = "/var/spool/ftn";
    NamespaceRun r = ns->run({"sh", "-ec", readme_block(readme, MKDIR_BLOCK)}, spool, *ftn);
    ASSERT_EQ(r.status, 0) << r.output;
    r = ns->run({"sh", "-ec",
                 "cat >" + std::string(CRASHMAIL_PREFS) + " <<'EOF'\n" +
                     readme_block(readme, PREFS_BLOCK) + "EOF\n"},
                spool, *ftn);
    ASSERT_EQ(r.status, 0) << r.output;
    r = ns->run({"urnkeep", "--config", "/etc/urnkeep/urnkeep.ctl", "--check"}, spool, *ftn);
    EXPECT_EQ(r.status, 1) << r.output;
    std::vector<std::string> problems;
    for (const std::string& line : lines_of(r.output))
        if (line.find(": warning: ") != std::string::npos ||
            line.find(": error: ") != std::string::npos)
            problems.push_back(line);
    EXPECT_EQ(problems, std::vector<std::string>{
                            "/etc/urnkeep/urnkeep.ctl:12: warning: no message in the netmail "
                            "directory /var/spool/ftn/msg/netmail: a run that scans ends with "
                            "status 1"});
    // The shipped scan unit does not fail on the empty netmail directory.
    const std::vector<std::string> scan_unit =
        unit_commands(stage + "/usr/lib/systemd/system/urnkeep-scan.service");
    ASSERT_EQ(scan_unit.size(), 2u);
    // The clock runs as it does on a node until the ballot, which must fall into ELECT1's
    // voting days: a scan stamp of a frozen clock in the future would hide later netmail.
    const std::map<std::string, std::string> now = {{"URNKEEP_CLOCK", ""}};
    const std::map<std::string, std::string> during = {
        {"URNKEEP_CLOCK", std::to_string(utc_seconds(2027, 3, 10, 12))}, {"TZ", "UTC0"}};
    for (const std::string& command : scan_unit) {
        r = ns->run({"sh", "-c", command}, "/", *ftn, now);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    }

    // The mailer, as Debian's service runs it: as ftn.
    const std::string binkd_log = dir.path() + "/binkd-server.out";
    int server = ns->spawn({binkd, "-s", "-q", "/etc/binkd/binkd.cfg"}, spool, *ftn, binkd_log);
    struct Stop {
        int pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop_server{server};
    for (int i = 0; i < 100 && !accepts_connections(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto node_logs = [&] {
        return read_file(ns->outside("/var/spool/ftn/crashmail.log")) +
               read_file(ns->outside("/var/log/binkd/binkd.log")) + read_file(binkd_log);
    };

    // The README's test request from the node's own point, in a directory of its own.
    const std::string tmp = dir.path() + "/tmp";
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    std::map<std::string, std::string> try_env = now;
    try_env["TMPDIR"] = tmp;
    r = ns->run({"sh", "-ec", readme_block(readme, TRY_BLOCK)}, spool, *ftn, try_env);
    ASSERT_EQ(r.status, 0) << r.output << node_logs();
    EXPECT_NE(r.output.find("1 messages processed out of 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2:280/1.1"), std::string::npos) << "crashlistout: " << r.output;

    // The point polls, and finds the help text in its netmail.
    PointNode point{dir.path() + "/point"};
    point.set_up(port);
    CommandResult p = point.poll(binkd);
    ASSERT_EQ(p.status, 0) << p.output << point.logs() << node_logs();
    ASSERT_EQ(point.crashmail({"TOSS"}).status, 0) << point.logs();
    auto replies = [&] {
        std::vector<std::string> texts;
        for (const StoredMessage& m : read_msg_area(point.root + "/msg/netmail"))
            if (from_name(m) == "urnkeep v1.23") texts.push_back(m.text);
        return texts;
    };
    ASSERT_EQ(replies().size(), 1u) << point.logs() << node_logs();
    EXPECT_NE(replies()[0].find("%HELP   -   To get this help"), std::string::npos);

    // The point votes and asks for the list; binkd's exec line tosses what came in, as ftn
    // under the run lock, and the scan unit answers it.
    write_text(point.root + "/ballot.txt", "YES !secret\n");
    write_text(point.root + "/empty.txt", "");
    for (const auto& [subject, text] : std::vector<std::pair<std::string, std::string>>{
             {"ELECT1", "ballot.txt"}, {"%LIST", "empty.txt"}}) {
        CommandResult w =
            run_command({"crashwrite", "DIR", point.root + "/pkt", "FROMNAME", "Your Name",
                         "FROMADDR", "2:280/1.1", "TONAME", "urnkeep", "TOADDR", "2:280/1",
                         "SUBJECT", subject, "TEXT", point.root + "/" + text},
                        point.root);
        ASSERT_EQ(w.status, 0) << w.output;
    }
    ASSERT_EQ(point.crashmail({"TOSSDIR", point.root + "/pkt", "NOSECURITY"}).status, 0);
    ASSERT_EQ(point.crashmail({"SCAN"}).status, 0) << point.logs();
    const size_t before = read_msg_area(ns->outside(spool + "/msg/netmail")).size();
    p = point.poll(binkd);
    ASSERT_EQ(p.status, 0) << p.output << point.logs();
    for (int i = 0;
         i < 600 && read_msg_area(ns->outside(spool + "/msg/netmail")).size() < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(read_msg_area(ns->outside(spool + "/msg/netmail")).size(), before + 2) << node_logs();
    for (const std::string& command : scan_unit) {
        r = ns->run({"sh", "-c", command}, "/", *ftn, during);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output << node_logs();
    }
    EXPECT_EQ(read_file(ns->outside("/var/lib/urnkeep/ELECT1.VOT")),
              "YES Your_Name 2:280/1.1 secret\r\n");
    p = point.poll(binkd);
    ASSERT_EQ(p.status, 0) << p.output << point.logs();
    ASSERT_EQ(point.crashmail({"TOSS"}).status, 0) << point.logs();
    std::vector<std::string> texts = replies();
    ASSERT_EQ(texts.size(), 3u) << point.logs() << node_logs();
    auto replied = [&](const std::string& words) {
        for (const std::string& t : texts)
            if (t.find(words) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(replied("your ballot was received")) << "the receipt";
    EXPECT_TRUE(replied("The elections held at this node.")) << "the list, with its text";

    // After the last voting day the results unit posts both reports into VOTES.
    const std::map<std::string, std::string> after = {
        {"URNKEEP_CLOCK", std::to_string(utc_seconds(2027, 3, 16, 0, 30))}, {"TZ", "UTC0"}};
    for (const std::string& command :
         unit_commands(stage + "/usr/lib/systemd/system/urnkeep-results.service")) {
        r = ns->run({"sh", "-c", command}, "/", *ftn, after);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output << node_logs();
    }
    std::vector<StoredMessage> posted = read_msg_area(ns->outside(spool + "/msg/votes"));
    ASSERT_EQ(posted.size(), 2u) << node_logs();
    for (const StoredMessage& m : posted) EXPECT_EQ(from_name(m), "urnkeep v1.23");

    // Every file of the node is ftn's: nothing a later run, crashmail or binkd could not use.
    for (const char* d : {"/var/spool/ftn", "/var/lib/urnkeep", "/var/log/urnkeep"})
        EXPECT_EQ(not_owned_by(ns->outside(""), d, ftn->uid), std::vector<std::string>{}) << d;
    // And the check, as ftn, finds nothing now.
    r = ns->run({"urnkeep", "--config", "/etc/urnkeep/urnkeep.ctl", "--check"}, spool, *ftn, after);
    EXPECT_EQ(r.status, 0) << r.output;

    // Purging the package takes the logs and leaves the elections' records.
    r = ns->run({"sh", source + "/debian/urnkeep.postrm", "purge"}, "/");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(ns->outside("/var/log/urnkeep")));
    EXPECT_TRUE(fs::exists(ns->outside("/var/lib/urnkeep/ELECT1.VOT")));

    // The installed units pass systemd's own check, where systemd is there to ask.
    if (ns->run({"sh", "-c", "command -v systemd-analyze"}, "/").status == 0) {
        r = ns->run({"systemd-analyze", "verify", "/usr/lib/systemd/system/urnkeep-scan.service",
                     "/usr/lib/systemd/system/urnkeep-results.service",
                     "/usr/lib/systemd/system/urnkeep-scan.timer",
                     "/usr/lib/systemd/system/urnkeep-results.timer"},
                    "/");
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace
}  // namespace urnkeep::test

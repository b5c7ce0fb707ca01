// Two nodes on the loopback, each with Debian's binkd and crashmail set up from the README's
// own snippets: the voter's node 2:280/2 sends a ballot, a %HELP and a %LIST without text to
// the robot's node 2:280/1 over binkp, the robot's node runs the README's pass of the whole
// chain, and the replies and, once the election is over, both reports come back. The snippets
// are read from README.md at run time, so the README cannot drift from what works.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/crashmail_node.h"
#include "msgbase/msg_header.h"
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

bool on_path(const std::string& program) {
    return run_command({"sh", "-c", "command -v " + program}, "/").status == 0;
}

std::string binkd_program() {
    if (on_path("binkd")) return "binkd";
    for (const char* p : {"/usr/sbin/binkd", "/usr/local/sbin/binkd"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// A TCP port on the loopback that nobody listens on just now (other test runs may be running).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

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
    std::string prefs() const { return path("/etc/crashmail/crashmail.prefs"); }
    std::string binkd_cfg() const { return path("/etc/binkd/binkd.cfg"); }

    void set_up(const std::string& readme) const {
        for (const char* d : {"inbound", "inbound-insecure", "tmp-inbound", "outbound", "tmp",
                              "msg/netmail", "msg/bad", "msg/votes", "urnkeep"})
            fs::create_directories(path("/var/spool/ftn/") + d);
        for (const char* d : {"urnkeep", "crashmail", "binkd"})
            fs::create_directories(path("/var/log/") + d);
        fs::create_directories(path("/var/lib/urnkeep"));
        write_text(prefs(),
                   fill(readme_block(readme, "with the uplink 2:280/2 (make the directories")));
        std::string binkd = fill(readme_block(readme, "the lines of `/etc/binkd/binkd.cfg`"));
        binkd = replace_all(binkd, "uplink.example.net", "127.0.0.1:" + std::to_string(peer_port));
        // What a node on the network does not need: its own port, and short time-outs.
        binkd += "iport " + std::to_string(port) + "\n";
        binkd += "listen 127.0.0.1:" + std::to_string(port) + "\n";
        binkd += "timeout 15\nconnect-timeout 5\ncall-delay 1\nrescan-delay 1\n";
        write_text(binkd_cfg(), binkd);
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
        return read_file(path("/var/log/crashmail/crashmail.log")) +
               read_file(path("/var/log/binkd/binkd.log"));
    }
};

// binkd serving one node until the test ends.
class BinkdServer {
  public:
    BinkdServer(const std::string& binkd, const FtnNode& node) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp(binkd.c_str(), binkd.c_str(), "-s", "-q", node.binkd_cfg().c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100 && !accepts_connections(node.port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~BinkdServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    BinkdServer(const BinkdServer&) = delete;
    BinkdServer& operator=(const BinkdServer&) = delete;

  private:
    pid_t pid_ = -1;
};

// One binkp session from `caller` to `callee`: what each has for the other goes across.
CommandResult poll(const std::string& binkd, const FtnNode& caller, const FtnNode& callee) {
    return run_command(
        {"timeout", "60", binkd, "-p", "-q", "-P", callee.me + "@fidonet", caller.binkd_cfg()},
        caller.root);
}

// The README's pass of the whole chain, run line by line on `node` as the README writes it.
void run_readme_pass(const std::string& readme, const FtnNode& node, const std::string& clock) {
    std::string bin_dir = fs::path(urnkeep_binary()).parent_path().string();
    const char* path_env = std::getenv("PATH");
    for (const std::string& line : lines_of(readme_block(readme, "One pass of the whole chain"))) {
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
    // The robot's node gets the shipped control file where the README puts it.
    write_text(robot.path("/etc/urnkeep/urnkeep.ctl"),
               robot.fill(read_source("doc/urnkeep.ctl.example")));
    BinkdServer server(binkd, robot);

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
    // The example control file names no ACTIVE text: the list reply's built-in text.
    EXPECT_TRUE(replied("no information available")) << "the reply to %LIST";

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

}  // namespace
}  // namespace urnkeep::test

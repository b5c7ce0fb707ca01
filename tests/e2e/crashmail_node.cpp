/*
 * Sets up a directory cm under a test node's root, writes crashmail's configuration there and runs
 * crashmail and crashwrite as child processes against it. Incoming mail starts as crashwrite
 * packets in cm/pktin, which a toss of that directory moves into the message areas; outgoing mail
 * goes from the node's netmail directory through a scan into the outbound. Both results are then
 * read back from disk, as packet paths or as decoded messages. A command that fails shows only in
 * the returned status, which the caller must check, while a failed pipe, fork or file write
 * throws.
 */
#include "e2e/crashmail_node.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace urnkeep::test {

namespace fs = std::filesystem;

namespace {

bool on_path(const std::string& program) {
    return !find_program(program).empty();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads digits up to the first other character, so "10.msg" gives 10; a name that starts with no
// number gives 0 and sorts first.
long leading_number(const std::string& name) {
    return std::strtol(name.c_str(), nullptr, 10);
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Without URNKEEP_SOURCE_DIR the path is taken relative to the current directory. An empty file
// counts as missing, because read_file returns the same empty string for both.
std::string read_source(const std::string& rel) {
#ifdef URNKEEP_SOURCE_DIR
    std::string base = std::string(URNKEEP_SOURCE_DIR) + "/";
#else
    std::string base;
#endif
    std::string text = read_file(base + rel);
    if (text.empty()) throw std::runtime_error("missing source file " + rel);
    return text;
}

bool crashmail_available() {
    // PATH is searched once per process; a later change to PATH does not alter the answer.
    static const bool found = on_path("crashmail") && on_path("crashwrite");
    return found;
}

void announce_crashmail_skip() {
    std::fprintf(stderr,
                 "\n"
                 "********************************************************************\n"
                 "*** SKIPPED: crashmail/crashwrite not found on PATH.              ***\n"
                 "*** The round trips against Debian's crashmail did NOT run.       ***\n"
                 "*** Install it with 'apt-get install crashmail' (as root,         ***\n"
                 "*** 'make test' does this itself).                                ***\n"
                 "********************************************************************\n");
}

// args[0] is the program, so the list must not be empty. Status 127 can also mean that the child
// could not enter `cwd` or start the program.
CommandResult run_command(const std::vector<std::string>& args, const std::string& cwd) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        // _exit rather than exit: the forked child must not run the test process's exit handlers
        // or flush its copied stdio buffers.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // execvp wants writable char pointers. They point into `copy`, which must stay unchanged
        // until the exec.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The output is read to its end before waitpid: a child that fills the pipe would block while
    // the parent waited for it. End of file comes only because the parent has closed its own write
    // end.
    CommandResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child killed by signal 9 gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// Only a reference to `node` is kept, so it must outlive this object. prefs_ is built from base_,
// which therefore has to stay declared before it.
CrashmailNode::CrashmailNode(const TestNode& node, CrashmailOptions options)
    : node_(node), base_(node.root() + "/cm"), prefs_(base_ + "/crashmail.prefs") {
    // Creating the area directories now lets read_msg_area list them before anything was tossed; a
    // missing directory would make it throw.
    for (const char* d : {"outbound", "tmp", "bad", "votes", "pktin", "spool"})
        fs::create_directories(base_ + "/" + d);
    const std::string& root = node.root();
    std::string p;
    p += "SYSOP \"Test Sysop\"\n";
    p += "LOGFILE \"" + base_ + "/crashmail.log\"\n";
    p += "LOGLEVEL 3\n";
    p += "DUPEFILE \"" + base_ + "/crashmail.dupes\" 200\n";
    // Duplicates land in the BAD area, so a test that finds cm/bad empty has ruled them out too.
    p += "DUPEMODE BAD\n";
    p += "DEFAULTZONE 2\n";
    p += "INBOUND \"" + root + "/inbound\"\n";
    p += "OUTBOUND \"" + base_ + "/outbound\"\n";
    p += "TEMPDIR \"" + base_ + "/tmp\"\n";
    p += "CREATEPKTDIR \"" + base_ + "/tmp\"\n";
    p += "PACKETDIR \"" + base_ + "/outbound\"\n";
    p += "STATSFILE \"" + base_ + "/crashmail.stats\"\n";
    p += "AKA 2:280/1.0\n";
    p += "DOMAIN \"fidonet\"\n";
    // No packer: netmail and echomail for a link stay unpacked packets in the outbound.
    p += "NODE 2:280/2.0 \"\" \"\"\n";
    if (options.accept_own_packets) p += "NODE 2:280/1.0 \"\" \"\"\n";
    // Netmail goes straight to its destination.
    p += "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:280/1.0\n";
    p += "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"" + root + "/netmail\"\n";
    p += "AREA \"BAD\" 2:280/1.0 MSG \"" + base_ + "/bad\"\n";
    p += "AREA \"VOTES\" 2:280/1.0 MSG \"" + base_ + "/votes\"\n";
    // Hangs on the same option as the NODE line for 2:280/1.0, so VOTES names that address as a
    // link only when it is declared.
    p += options.accept_own_packets ? "EXPORT %2:280/2.0 @2:280/1.0\n" : "EXPORT %2:280/2.0\n";
    write_file(prefs_, p);
}

std::string CrashmailNode::path(const std::string& rel) const {
    return base_ + "/" + rel;
}

// For {"SCAN"} the result is crashmail SETTINGS <prefs> SCAN.
std::vector<std::string> CrashmailNode::command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"crashmail", "SETTINGS", prefs_};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

CommandResult CrashmailNode::crashmail(const std::vector<std::string>& args) {
    return run_command(command(args), base_);
}

CommandResult CrashmailNode::write_netmail(const std::string& from_name,
                                           const std::string& from_addr, const std::string& to_name,
                                           const std::string& to_addr, const std::string& subject,
                                           const std::string& text) {
    // The counter is shared by all nodes of the process and goes up with each call, so no call
    // overwrites the text file of an earlier one.
    static int serial = 0;
    std::string text_path = path("tmp/text" + std::to_string(++serial) + ".txt");
    write_file(text_path, text);
    return run_command(
        {"crashwrite", "DIR", path("pktin"), "FROMNAME", from_name, "FROMADDR", from_addr, "TONAME",
         to_name, "TOADDR", to_addr, "SUBJECT", subject, "TEXT", text_path},
        base_);
}

CommandResult CrashmailNode::write_echomail(const std::string& area, const std::string& subject,
                                            const std::string& text) {
    static int serial = 0;
    std::string text_path = path("tmp/echo" + std::to_string(++serial) + ".txt");
    write_file(text_path, text);
    return run_command(
        {"crashwrite", "DIR",    path("pktin"), "FROMNAME",    "Uplink Sysop", "FROMADDR",
         "2:280/2",    "TONAME", "All",         "SUBJECT",     subject,        "AREA",
         area,         "ORIGIN", "the uplink",  "PKTFROMADDR", "2:280/2",      "PKTTOADDR",
         "2:280/1",    "TEXT",   text_path},
        base_);
}

CommandResult CrashmailNode::toss_dir(const std::string& dir) {
    return crashmail({"TOSSDIR", dir, "NOSECURITY"});
}

CommandResult CrashmailNode::toss() {
    return crashmail({"TOSS"});
}

CommandResult CrashmailNode::scan() {
    return crashmail({"SCAN"});
}

std::vector<std::string> CrashmailNode::outbound_packets() const {
    std::vector<std::string> found;
    for (const auto& top : fs::directory_iterator(base_)) {
        // A prefix match, because other zones get sibling directories: a packet for 1:100/7.3 is
        // outbound.001/00640007.pnt/00000003.out, where net 100 is hex 64.
        if (!top.is_directory() || top.path().filename().string().rfind("outbound", 0) != 0)
            continue;
        for (const auto& e : fs::recursive_directory_iterator(top.path())) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".out" || ext == ".pkt"))
                found.push_back(fs::relative(e.path(), base_).string());
        }
    }
    // Directory order is unspecified. In this byte order '.' comes before '/', so outbound.001/
    // precedes outbound/.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<StoredMessage> CrashmailNode::area_messages(const std::string& area_dir) const {
    return read_msg_area(area_dir == "netmail" ? node_.root() + "/netmail" : path(area_dir));
}

std::vector<StoredMessage> read_msg_area(const std::string& dir) {
    std::vector<StoredMessage> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // The suffix matches in either case and needs at least one character before it; m.name
        // keeps the spelling on disk.
        if (!e.is_regular_file() || lower.size() < 5 || lower.substr(lower.size() - 4) != ".msg")
            continue;
        std::string bytes = read_file(e.path().string());
        // A file too short for a header is left out without an error, so it is missing from the
        // callers' counts.
        if (bytes.size() < MSG_HEADER_SIZE) continue;
        StoredMessage m;
        m.name = name;
        m.header = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
        std::string text = bytes.substr(MSG_HEADER_SIZE);
        // Without a NUL, find returns npos and the whole rest is kept.
        m.text = text.substr(0, text.find('\0'));
        out.push_back(std::move(m));
    }
    // Compares numbers, since as strings "10.msg" would come before "9.msg".
    std::sort(out.begin(), out.end(), [](const StoredMessage& a, const StoredMessage& b) {
        return leading_number(a.name) < leading_number(b.name);
    });
    return out;
}

// Empty until crashmail has written a log, so it can be streamed into any failure message.
std::string CrashmailNode::log() const {
    return read_file(path("crashmail.log"));
}

}  // namespace urnkeep::test

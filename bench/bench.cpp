// The performance benchmark: urnkeep against the I/O floors, and against sort(1).
//
//     urnkeep_bench [--runs R] [--n N] [--large-n M] [--earlier E] [--report-lines L]
//                   [--nodelist K] [--old O] [--dir DIR] [--keep] [--verbose]
//                   [--scan-only | --reports-only | --publish-only |
//                   --nodelist-only]
//     urnkeep_bench --prepare DIR [--n N] [--ledger L]
//
// Scan: a node with N ballot messages from N distinct voters, answered by `urnkeep -scan` and,
// on identical fresh nodes beside it, by the two floors of floor.cpp, which do only the I/O that
// answering cannot do without: one forces the ledger for every ballot, the other once for every
// batch of 32 ballots before that batch's receipts are named. Measured for N and M ballots
// (M = 0: N only), each with an empty ledger and with a ledger that already holds E ballots
// (E = 0: empty only). Reports: `urnkeep -r` against `sort -k3` of the same ledger, on
// ledgers of L and 10 x L lines (three choices) and of L voters who each wrote in a choice of
// their own (UNLISTEDOK: L + 3 blocks); the peak memory of -r per byte of ledger; and the peak of
// the voter index that one ballot loads from a ledger of 10 x L voters. Publishing: -r that also
// writes the election's page, JSON and index (GAZETTE) against -r without, on the ledgers of L
// ballots (three choices) and of L write-ins; and, where Chromium is installed, how long it
// takes to open the page of L write-ins against the index page. Every time is the median of
// R runs and every ratio the median of the R runs' ratios; within a run the sides follow each
// other, in ABBA order from run to run (ABC, CBA for the three sides of a scan), in this one
// process, so that a drift of the machine touches all alike. Every node is written and flushed to
// disk before the first timed run starts. Peak memory comes from the kernel's count of each child's
// resident set (wait4).
//
// Nodelist: a nodelist of K entries (four zones of regions, nets, hubs and nodes, lines as long as
// a real list's, its check value right, dated today) read by the product's loader and made into
// an electorate (urnkeep_nodelist_read, nodelist_read.cpp), against `wc -l` of the same file: the
// time per entry of each, with the time the reader itself counted inside its process beside it.
// Old messages: a netmail directory of O messages that an earlier scan has judged (O = 0: none)
// and 10 new ballots, `urnkeep -scan` against `find DIR -newer STAMP`, which answers the same
// question (which messages are new) and nothing else. Before each run the node is put back as the
// earlier scan left it, so that every run finds the same 10 new messages.
//
// With --prepare it only writes one node into DIR, to be looked at or profiled by hand: N
// ballots (none: one message for someone else) and a ledger of L earlier ballots.
//
// Exit status: 0 when urnkeep did the work on every run (the figures are printed with their
// targets either way), 1 when it did not, 2 on a usage error.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/nodelist_text.h"

#ifndef URNKEEP_BINARY
#define URNKEEP_BINARY "urnkeep"
#endif
#ifndef URNKEEP_FLOOR
#define URNKEEP_FLOOR "urnkeep_floor"
#endif
#ifndef URNKEEP_NODELIST_READ
#define URNKEEP_NODELIST_READ "urnkeep_nodelist_read"
#endif
#ifndef URNKEEP_BENCH_DIR
#define URNKEEP_BENCH_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

// The scan's target is set against the floor that forces the ledger once per batch: a scan that
// forces it for every ballot cannot come near it, and is shown against the other floor as well.
constexpr double SCAN_LIMIT = 1.5;
constexpr int SCAN_BATCH = 32;
// The scan of a directory of old messages against `find -newer`, which lists the directory and
// looks at every name too, but opens nothing, as the scan need not open an old message.
constexpr double OLD_SCAN_LIMIT = 1.5;
constexpr int OLD_SCAN_NEW = 10;
constexpr double REPORT_LIMIT = 2.5;
constexpr double REPORT_MEMORY_LIMIT = 4.0;  // bytes of peak memory per byte of ledger
// -r with the published pages against -r without.
constexpr double PUBLISH_LIMIT = 1.3;
// The voter index's peak against its final table: at most that table and the one before it
// (half its size), which a table that doubles holds both of for a moment.
constexpr double INDEX_PEAK_LIMIT = 1.5;
const char* const CHOICES[] = {"YES", "NO", "MAYBE"};

struct Options {
    int runs = 7;
    int n = 2000;
    int large_n = 10000;  // the larger scan, 0: none
    int earlier = 40000;  // ballots in the ledger before the scan, for the second figure of each
    int report_lines = 100000;
    int nodelist = 100000;     // entries of the nodelist figure, 0: none
    int old_messages = 50000;  // the old-message scan, 0: none
    std::string dir = URNKEEP_BENCH_DIR;
    bool keep = false;
    bool verbose = false;        // every run's time, not only the medians
    bool scan_only = false;      // the scan figures, nothing else
    bool reports_only = false;   // the figures of -r, of publishing and of the voter index
    bool nodelist_only = false;  // the nodelist figure, nothing else
    bool publish_only = false;   // the figures of publishing, nothing else
    std::string prepare;  // only write one scan node (N ballots, `ledger` earlier lines) there
    int ledger = 0;
    std::string tag;  // begins the name of every node of this run
};

// ---------------------------------------------------------------------------------------------
// Files

void write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count_lines(const std::string& path) {
    std::string text = read_file(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

size_t count_messages(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".msg") == 0) ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// The node

void put16(std::string& s, size_t at, int v) {
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void put_text(std::string& s, size_t at, size_t width, const std::string& text) {
    std::memcpy(s.data() + at, text.data(), std::min(text.size(), width - 1));
}

// Voter i of a group: distinct addresses in zone 2, 500 nodes to a net.
struct Voter {
    int net, node;
};
Voter voter(int group_net, int i) {
    return {group_net + i / 500, 1 + i % 500};
}

// A stored ballot as a tosser leaves it: CR line ends, a final NUL.
std::string ballot_message(int i, Voter v, bool for_robot) {
    std::string m(190, '\0');
    put_text(m, 0, 36, "Voter Number " + std::to_string(i));
    put_text(m, 36, 36, for_robot ? "urnkeep" : "Sysop");
    put_text(m, 72, 72, "BENCH");
    put_text(m, 144, 20, "22 Dec 26  09:44:01");
    put16(m, 166, 1);       // destNode
    put16(m, 168, v.node);  // origNode
    put16(m, 172, v.net);   // origNet
    put16(m, 174, 280);     // destNet
    put16(m, 176, 2);       // destZone
    put16(m, 178, 2);       // origZone
    char text[400];
    std::snprintf(text, sizeof text,
                  "\x01INTL 2:280/1 2:%d/%d\r\x01MSGID: 2:%d/%d %08x\r\x01PID: bench 1.0\r"
                  "%s !pw%05d\r\rMy ballot for BENCH.\r\r--- bench 1.0\r"
                  " * Origin: a voter's point of view (2:%d/%d)\r",
                  v.net, v.node, v.net, v.node, 0x5eed0000u + static_cast<unsigned>(i),
                  CHOICES[i % 3], i, v.net, v.node);
    m += text;
    m += '\0';
    return m;
}

// With `write_in`, every voter wrote a choice of their own (an election with UNLISTEDOK), in
// mixed letters, so that each is a block of the results report.
std::string ledger_line(int i, Voter v, bool write_in = false) {
    char choice[32];
    if (write_in) std::snprintf(choice, sizeof choice, "%s_%d", i % 2 ? "Write_In" : "wRITE_iN", i);
    char line[120];
    std::snprintf(line, sizeof line, "%s Earlier_Voter_%d 2:%d/%d.0 pw%06d\r\n",
                  write_in ? choice : CHOICES[i % 3], i, v.net, v.node, i);
    return line;
}

// Ledger lines in the order of arrival, which is not the order of their addresses.
std::string ledger_text(int lines, int group_net, bool write_ins = false) {
    std::vector<int> order(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) order[static_cast<size_t>(i)] = i;
    std::mt19937 rng(1993);
    std::shuffle(order.begin(), order.end(), rng);
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 48);
    for (int i : order) text += ledger_line(i, voter(group_net, i), write_ins);
    return text;
}

// A node as urnkeep and the floor expect it: <root>/netmail, <root>/work, the control file
// next to a link to the binary.
struct Node {
    std::string root;
    std::string netmail() const { return root + "/netmail"; }
    std::string ledger() const { return root + "/work/BENCH.VOT"; }
};

Node make_node(const std::string& root, int messages, bool for_robot, const std::string& ledger,
               bool unlisted = false) {
    fs::remove_all(root);
    fs::create_directories(root + "/netmail");
    fs::create_directories(root + "/work");
    fs::create_symlink(fs::absolute(URNKEEP_BINARY), root + "/urnkeep");
    std::string ctl = "; benchmark node\n";
    ctl += "ADDRESS 2:280/1\n";
    ctl += "NETMAIL " + root + "/netmail\\\n";
    ctl += "WORKDIR " + root + "/work\\\n";
    ctl += "LOG " + root + "/urnkeep.log\n";
    ctl += "DEFINE BENCH\n";
    ctl += "  AREA BENCH.VOTES\n";
    ctl += "  FROM 2000.01.01\n";
    ctl += "  TO 2099.12.31\n";
    ctl += "  CHOICES\nYES\nNO\nMAYBE\nEND\n";
    if (unlisted) ctl += "  UNLISTEDOK\n";
    ctl += "  VALID 2:all/all.all\n";
    ctl += "enddef\n";
    write_file(root + "/urnkeep.CTL", ctl);
    for (int i = 0; i < messages; ++i) {
        write_file(root + "/netmail/" + std::to_string(i + 1) + ".MSG",
                   ballot_message(i, voter(1000, i), for_robot));
    }
    if (!ledger.empty()) write_file(root + "/work/BENCH.VOT", ledger);
    return Node{root};
}

// ---------------------------------------------------------------------------------------------
// Timed runs

struct Timing {
    double seconds = 0;
    double user = 0, system = 0;  // processor time, seconds
    long maxrss_kib = 0;
    int status = -1;
    std::string out;
};

// Children are started by a small launcher process, forked before the benchmark holds any
// large data: a child's peak resident set, as the kernel counts it, includes the memory of the
// process it was forked from, so a child forked from the benchmark itself would be charged with
// the ledgers the benchmark keeps. The launcher reads one request at a time from a pipe (the
// strings cwd, the environment additions and the arguments, each ended by NUL, the groups
// ended by an empty string), runs it and answers with a RawTiming.
struct RawTiming {
    double seconds;
    long maxrss_kib;
    int status;
    double user = 0, system = 0;
};

int g_to_launcher = -1, g_from_launcher = -1;

bool read_all(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads strings up to an empty one; false at the end of the input.
bool read_group(FILE* in, std::vector<std::string>& out) {
    out.clear();
    std::string s;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) return false;
        if (c != 0) {
            s += static_cast<char>(c);
            continue;
        }
        if (s.empty()) return true;
        out.push_back(s);
        s.clear();
    }
}

RawTiming launch(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::string>& env) {
    std::string out_path = cwd + "/.bench-out";
    ::sync();  // what making the node left dirty is not written during the timed run
    timespec start{}, stop{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = ::fork();
    if (pid < 0) return {0, 0, -1};
    if (pid == 0) {
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(o, 1);
        ::dup2(o, 2);
        for (size_t i = 0; i + 1 < env.size(); i += 2)
            ::setenv(env[i].c_str(), env[i + 1].c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (::wait4(pid, &status, 0, &ru) != pid) return {0, 0, -1};
    ::clock_gettime(CLOCK_MONOTONIC, &stop);
    RawTiming t;
    t.seconds = static_cast<double>(stop.tv_sec - start.tv_sec) +
                static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
    t.maxrss_kib = ru.ru_maxrss;
    t.user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
    t.system = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return t;
}

[[noreturn]] void launcher_loop(int in_fd, int out_fd) {
    FILE* in = ::fdopen(in_fd, "r");
    std::vector<std::string> cwd, env, args;
    while (read_group(in, cwd) && read_group(in, env) && read_group(in, args)) {
        RawTiming t =
            cwd.size() == 1 && !args.empty() ? launch(args, cwd[0], env) : RawTiming{0, 0, -1};
        if (!write_all(out_fd, &t, sizeof t)) break;
    }
    ::_exit(0);
}

void start_launcher() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        launcher_loop(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    g_to_launcher = down[1];
    g_from_launcher = up[0];
}

void stop_launcher() {
    ::close(g_to_launcher);
    ::close(g_from_launcher);
    ::wait(nullptr);
}

Timing run_timed(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::string request;
    auto put = [&](const std::string& s) {
        request += s;
        request += '\0';
    };
    put(cwd);
    request += '\0';
    for (const auto& [k, v] : env) {
        put(k);
        put(v);
    }
    request += '\0';
    for (const auto& a : args) put(a);
    request += '\0';
    RawTiming raw{};
    if (!write_all(g_to_launcher, request.data(), request.size()) ||
        !read_all(g_from_launcher, &raw, sizeof raw))
        throw std::runtime_error("the launcher is gone");
    if (raw.status < 0) throw std::runtime_error("cannot start " + args[0]);
    Timing t;
    t.seconds = raw.seconds;
    t.maxrss_kib = raw.maxrss_kib;
    t.user = raw.user;
    t.system = raw.system;
    t.status = raw.status;
    std::string out_path = cwd + "/.bench-out";
    t.out = read_file(out_path);
    fs::remove(out_path);
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> a, b;                                // seconds of the two sides
    std::vector<double> a_user, a_system, b_user, b_system;  // their processor time
    long a_rss = 0, b_rss = 0;                               // largest peak resident set seen, KiB
};

bool g_valid = true;

// Reports each kind of failure once.
void fail(const std::string& what) {
    static std::set<std::string> said;
    if (said.insert(what).second) std::fprintf(stderr, "bench: %s\n", what.c_str());
    g_valid = false;
}

// Every node is made before the first timed run and removed after the last, in a directory
// marked as a top of directory trees (chattr +T), so that ext4 spreads the nodes over block
// groups of their own. Without a journal, ext4 skips, when it allocates an inode, every inode
// of the group freed in the last minutes; nodes put where earlier ones were just removed would
// make the creation of files several times slower for both sides, and flatter the ratio.
void spread_subdirectories(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_TOPDIR_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // a file system without the flag ignores it
    }
    ::close(fd);
}

// The nodes of each run have names of their own: ext4 chooses the group of a directory below
// a top directory from a hash of its name, and the groups of the last run's nodes, just
// emptied, would otherwise be chosen again.
std::string node_path(const Options& o, const std::string& name) {
    return o.dir + "/" + o.tag + "-" + name;
}

// A node whose ledger holds `lines` ballots (and whose netmail holds one message, without
// which the control file does not load).
Node report_node(const std::string& root, int lines, bool write_ins = false) {
    return make_node(root, 1, false, ledger_text(lines, 100, write_ins), write_ins);
}

// How long creating a file takes in a node's netmail directory while another file is being
// forced to disk, as in a scan: the mean of a few, in seconds. The probe files stay (they match
// no *.MSG); removing them would free inodes.
double probe_creation(const std::string& netmail) {
    int side = ::open((netmail + "/probe.fsy").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (side < 0) return 0;
    double total = 0;
    const int count = 16;
    for (int i = 0; i < count; ++i) {
        if (::write(side, "x", 1) != 1 || ::fsync(side) != 0) break;
        timespec a{}, b{};
        ::clock_gettime(CLOCK_MONOTONIC, &a);
        int fd = ::open((netmail + "/probe." + std::to_string(i)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::close(fd);
        ::clock_gettime(CLOCK_MONOTONIC, &b);
        total += static_cast<double>(b.tv_sec - a.tv_sec) +
                 static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
    }
    ::close(side);
    return total / count;
}

// A scan figure: `n` ballots answered with `earlier` ballots already in the ledger.
struct ScanFigure {
    int n, earlier;
};

std::vector<ScanFigure> scan_figures(const Options& o) {
    std::vector<ScanFigure> figures;
    for (int n : {o.n, o.large_n}) {
        if (n <= 0) continue;
        figures.push_back({n, 0});
        if (o.earlier > 0) figures.push_back({n, o.earlier});
    }
    return figures;
}

// The three sides of a scan figure, each in a node of its own within a run's directory.
const char* const SCAN_SIDES[] = {"/u", "/f", "/b"};  // urnkeep, floor, batched floor

// The scan nodes of every figure: for each run a set of three, one node for urnkeep and one for
// each floor, side by side in one directory, so that ext4 gives them the same block group. Twice
// as many sets are made as are needed and the half in which files are created fastest is used:
// ext4 without a journal skips, at every inode it allocates, the inodes of its group that were
// freed in the last minutes, and a set that lands in a group that was just emptied (by the end
// of an earlier benchmark) creates files several times slower, for urnkeep and floors alike.
struct ScanNodes {
    std::vector<std::vector<std::string>> sets;  // by figure, then run
    double best = 0, worst = 0;                  // probe times of the chosen nodes
};

ScanNodes prepare_scan_nodes(const Options& o) {
    ScanNodes nodes;
    nodes.best = 1e9;
    std::string earlier = o.earlier > 0 ? ledger_text(o.earlier, 5000) : "";
    std::vector<ScanFigure> figures = scan_figures(o);
    for (size_t figure = 0; figure < figures.size(); ++figure) {
        const ScanFigure& f = figures[figure];
        std::vector<std::pair<double, std::string>> made;
        for (int k = 0; k < 2 * o.runs; ++k) {
            std::string set = node_path(o, "s" + std::to_string(figure) + "-" + std::to_string(k));
            double slowest = 0;
            for (const char* side : SCAN_SIDES) {
                Node node = make_node(set + side, f.n, true, f.earlier ? earlier : "");
                slowest = std::max(slowest, probe_creation(node.netmail()));
            }
            made.emplace_back(slowest, set);
        }
        std::sort(made.begin(), made.end());
        nodes.sets.emplace_back();
        for (int r = 0; r < o.runs; ++r) {
            const auto& [probe, set] = made[static_cast<size_t>(r)];
            nodes.sets.back().push_back(set);
            nodes.best = std::min(nodes.best, probe);
            nodes.worst = std::max(nodes.worst, probe);
        }
    }
    return nodes;
}

void prepare_report_nodes(const Options& o) {
    report_node(node_path(o, "reports"), o.report_lines);
    report_node(node_path(o, "reports-half"), o.report_lines / 2);
    report_node(node_path(o, "reports-big"), 10 * o.report_lines);
    report_node(node_path(o, "write-ins"), o.report_lines, true);
    report_node(node_path(o, "write-ins-half"), o.report_lines / 2, true);
    // One ballot against a ledger of 10 x L voters (and against none): the difference in peak
    // memory is what the voter index takes at its peak.
    make_node(node_path(o, "index"), 1, true, ledger_text(10 * o.report_lines, 5000));
    make_node(node_path(o, "index-empty"), 1, true, "");
}

ScanNodes prepare_nodes(const Options& o) {
    ScanNodes nodes = prepare_scan_nodes(o);
    for (int n : {o.n, 4 * o.n}) {
        make_node(node_path(o, "answered-") + std::to_string(n), n, true, "");
        make_node(node_path(o, "listed-") + std::to_string(n), n, false, "");
    }
    prepare_report_nodes(o);
    ::sync();
    return nodes;
}

// One scan by urnkeep; checks that every ballot was answered and recorded.
Timing scan_once(const std::string& root, int n, size_t ledger_lines, bool for_robot = true) {
    Node node{root};
    Timing t = run_timed({node.root + "/urnkeep", "-scan"}, node.root);
    if (t.status != 0) fail("urnkeep -scan ended with status " + std::to_string(t.status));
    if (for_robot) {
        size_t msgs = count_messages(node.netmail());
        size_t lines = fs::exists(node.ledger()) ? count_lines(node.ledger()) : 0;
        if (msgs != 2 * static_cast<size_t>(n) || lines != ledger_lines + static_cast<size_t>(n))
            fail("urnkeep -scan answered " + std::to_string(msgs - static_cast<size_t>(n)) +
                 " and recorded " + std::to_string(lines - ledger_lines) + " of " +
                 std::to_string(n) + " ballots");
    }
    return t;
}

// One run of a floor, `batch` ballots to each sync of the ledger; checks that every ballot was
// answered and recorded.
Timing floor_once(const std::string& root, int n, size_t ledger_lines, int batch) {
    Node node{root};
    Timing t =
        run_timed({URNKEEP_FLOOR, "--batch", std::to_string(batch), node.netmail(), node.ledger()},
                  node.root);
    if (t.status != 0) throw std::runtime_error("the floor failed: " + t.out);
    if (count_lines(node.ledger()) != ledger_lines + static_cast<size_t>(n) ||
        count_messages(node.netmail()) != 2 * static_cast<size_t>(n))
        throw std::runtime_error("the floor did not answer and record every ballot");
    return t;
}

// A scan figure's runs: urnkeep against the floor (`floor.a`, `floor.b`) and against the batched
// floor (`batched.a`, `batched.b`); both hold the same runs of urnkeep.
struct ScanSeries {
    Series floor, batched;
};

ScanSeries scan_series(const Options& o, const ScanNodes& nodes, size_t figure) {
    const ScanFigure f = scan_figures(o)[figure];
    size_t ledger_lines = static_cast<size_t>(f.earlier);
    ScanSeries s;
    for (int r = 0; r < o.runs; ++r) {
        const std::string& set = nodes.sets[figure][static_cast<size_t>(r)];
        for (int side : r % 2 ? std::vector<int>{2, 1, 0} : std::vector<int>{0, 1, 2}) {
            std::string root = set + SCAN_SIDES[side];
            if (side == 0) {
                Timing t = scan_once(root, f.n, ledger_lines);
                for (Series* x : {&s.floor, &s.batched}) {
                    x->a.push_back(t.seconds);
                    x->a_user.push_back(t.user);
                    x->a_system.push_back(t.system);
                    x->a_rss = std::max(x->a_rss, t.maxrss_kib);
                }
            } else {
                Series& x = side == 1 ? s.floor : s.batched;
                Timing t = floor_once(root, f.n, ledger_lines, side == 1 ? 1 : SCAN_BATCH);
                x.b.push_back(t.seconds);
                x.b_user.push_back(t.user);
                x.b_system.push_back(t.system);
                x.b_rss = std::max(x.b_rss, t.maxrss_kib);
            }
        }
    }
    return s;
}

// `blocks`: how many blocks the results report must have (3 choices, and a block for each
// write-in).
Timing report_once(const Node& node, int lines, int blocks) {
    Timing t = run_timed({node.root + "/urnkeep", "-r", "BENCH"}, node.root);
    if (t.status != 0) fail("urnkeep -r ended with status " + std::to_string(t.status));
    std::string quorum = read_file(node.root + "/work/BENCH.QUO");
    std::string results = read_file(node.root + "/work/BENCH.RES");
    size_t found = 0;
    for (size_t at = 0; (at = results.find("\n*****  ", at)) != std::string::npos; ++at) ++found;
    if (quorum.find("Total " + std::to_string(lines) + "\r\n") == std::string::npos ||
        found != static_cast<size_t>(blocks))
        fail("urnkeep -r did not build both reports of " + std::to_string(lines) + " ballots");
    return t;
}

Timing sort_once(const Node& node) {
    Timing t = run_timed({"sort", "-k3", node.ledger(), "-o", node.root + "/sorted"}, node.root,
                         {{"LC_ALL", "C"}});
    if (t.status != 0) throw std::runtime_error("sort failed: " + t.out);
    return t;
}

// Two sides in ABBA order for `runs` runs: `once(0)` and `once(1)` give one run's timings.
template <class Once>
Series paired_series(int runs, Once once) {
    Series s;
    for (int r = 0; r < runs; ++r) {
        for (int side : r % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            Timing t = once(side);
            (side == 0 ? s.a : s.b).push_back(t.seconds);
            (side == 0 ? s.a_user : s.b_user).push_back(t.user);
            (side == 0 ? s.a_system : s.b_system).push_back(t.system);
            long& rss = side == 0 ? s.a_rss : s.b_rss;
            rss = std::max(rss, t.maxrss_kib);
        }
    }
    return s;
}

Series report_series(const Options& o, const std::string& name, int lines, int blocks) {
    Node node{node_path(o, name)};
    return paired_series(o.runs, [&](int side) {
        return side == 0 ? report_once(node, lines, blocks) : sort_once(node);
    });
}

const char* verdict(double ratio, double limit) {
    return ratio <= limit ? "ok" : "OVER";
}

std::string runs_text(const std::vector<double>& v) {
    std::string out;
    for (double x : v) out += (out.empty() ? "" : " ") + std::to_string(x).substr(0, 5);
    return out;
}

// `limit` 0: the ratio is shown for comparison, with no target.
void print_ratio(const char* what, const char* a_name, const char* b_name, const Series& s,
                 double limit, bool verbose) {
    // The ratio is the median of the runs' own ratios: the two sides of a run follow each other
    // on twin nodes, so that a machine that slows down or speeds up between runs touches both.
    std::vector<double> ratios;
    for (size_t i = 0; i < s.a.size() && i < s.b.size(); ++i) ratios.push_back(s.a[i] / s.b[i]);
    double a = median(s.a), b = median(s.b), ratio = median(ratios);
    std::printf("%-34s %-10s %7.3f s   %-9s %7.3f s   ratio %5.2f", what, a_name, a, b_name, b,
                ratio);
    if (limit > 0) std::printf("  (target %.2f: %s)", limit, verdict(ratio, limit));
    std::printf("\n");
    if (verbose) {
        std::printf("    %s: %s\n    %s: %s\n", a_name, runs_text(s.a).c_str(), b_name,
                    runs_text(s.b).c_str());
        if (!s.a_user.empty() && !s.b_user.empty()) {
            std::printf(
                "    processor time, medians: %s %.3f s user + %.3f s system, "
                "%s %.3f s user + %.3f s system\n",
                a_name, median(s.a_user), median(s.a_system), b_name, median(s.b_user),
                median(s.b_system));
        }
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// The nodelist

// A nodelist of `entries` entries as a zone coordinator publishes it, dated today (UTC): per
// zone, regions of ten nets each; per net, a hub for every 25 nodes; some nodes Pvt, Hold or
// Down; every line with the flags and Internet addresses that lines carry today.
std::string nodelist_text(int entries, int* lines_out) {
    std::string body;
    body.reserve(static_cast<size_t>(entries) * 96);
    int made = 0, lines = 0;
    auto line = [&](const char* keyword, int number, const std::string& name, int net) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "%s,%d,%s,Some_City_%d,Sysop_%d_%d,-Unpublished-,300,CM,XA,IBN,ITN,"
                      "INA:node%d.net%d.example.org\r\n",
                      keyword, number, name.c_str(), net, net, number, number, net);
        body += buf;
        ++made;
        ++lines;
    };
    const int zones = 4;
    int per_zone = (entries + zones - 1) / zones;
    for (int zone = 1; zone <= zones && made < entries; ++zone) {
        int zone_end = std::min(entries, made + per_zone);
        line("Zone", zone, "Zone_" + std::to_string(zone) + "_Coordinator", zone);
        body += ";S the zone's own nodes, then its regions\r\n";
        ++lines;
        for (int region = 10 * zone; made < zone_end; ++region) {
            line("Region", region, "Region_" + std::to_string(region), region);
            for (int k = 0; k < 10 && made < zone_end; ++k) {
                int net = 100 * region + k;
                line("Host", net, "Net_" + std::to_string(net) + "_Host", net);
                for (int node = 1; node <= 100 && made < zone_end; ++node) {
                    const char* kw = node % 25 == 1   ? "Hub"
                                     : node % 17 == 0 ? "Pvt"
                                     : node % 29 == 0 ? "Hold"
                                     : node % 31 == 0 ? "Down"
                                                      : "";
                    line(kw, node, "Some_BBS_" + std::to_string(node), net);
                }
            }
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char header[160];
    std::snprintf(header, sizeof header,
                  ";A Benchmark Nodelist for %04d-%02d-%02d -- Day number %03d : %05u\r\n",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_yday + 1,
                  static_cast<unsigned>(urnkeep::crc16_xmodem(body)));
    *lines_out = lines + 1;
    return header + body + "\x1a";
}

struct NodelistFigure {
    std::string base;  // the setting: the base name of the list's directory
    std::string path;
    int lines = 0;
};

NodelistFigure prepare_nodelist(const Options& o) {
    NodelistFigure f;
    std::string dir = node_path(o, "nodelist");
    fs::create_directories(dir);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[32];
    std::snprintf(name, sizeof name, "NODELIST.%03d", utc.tm_yday + 1);
    f.base = dir + "/nodelist";
    f.path = dir + "/" + name;
    write_file(f.path, nodelist_text(o.nodelist, &f.lines));
    return f;
}

void nodelist_figure(const Options& o, const NodelistFigure& f) {
    Series s;
    std::vector<double> inside;
    for (int r = 0; r < o.runs; ++r) {
        for (int side : r % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            Timing t = side == 0 ? run_timed({URNKEEP_NODELIST_READ, f.base}, o.dir)
                                 : run_timed({"wc", "-l", f.path}, o.dir, {{"LC_ALL", "C"}});
            if (side == 0) {
                char state[32] = "";
                size_t entries = 0, voters = 0;
                double seconds = 0;
                if (t.status != 0 ||
                    std::sscanf(t.out.c_str(), "%31s %zu %zu %lf", state, &entries, &voters,
                                &seconds) != 4 ||
                    entries != static_cast<size_t>(o.nodelist))
                    fail("the nodelist reader did not read " + std::to_string(o.nodelist) +
                         " entries: " + t.out);
                inside.push_back(seconds);
            } else if (t.status != 0 || std::atoi(t.out.c_str()) != f.lines) {
                throw std::runtime_error("wc -l failed: " + t.out);
            }
            (side == 0 ? s.a : s.b).push_back(t.seconds);
            (side == 0 ? s.a_user : s.b_user).push_back(t.user);
            (side == 0 ? s.a_system : s.b_system).push_back(t.system);
            long& rss = side == 0 ? s.a_rss : s.b_rss;
            rss = std::max(rss, t.maxrss_kib);
        }
    }
    double bytes = static_cast<double>(fs::file_size(f.path));
    std::printf("nodelist: %d entries, %.1f MiB, read by the loader into an electorate\n",
                o.nodelist, bytes / 1048576);
    print_ratio(("nodelist of " + std::to_string(o.nodelist)).c_str(), "urnkeep", "wc -l", s, 0,
                o.verbose);
    double n = o.nodelist;
    std::printf(
        "  per entry: urnkeep %.0f ns (%.0f ns of it inside the process), wc -l %.0f ns\n"
        "  peak resident set: urnkeep %ld KiB, wc -l %ld KiB\n",
        median(s.a) / n * 1e9, median(inside) / n * 1e9, median(s.b) / n * 1e9, s.a_rss, s.b_rss);
    if (o.verbose) std::printf("    inside the process: %s\n", runs_text(inside).c_str());
    std::fflush(stdout);
}

// The old-message node: `old` messages for someone else, an hour old, judged by one scan that is
// not timed; what that scan left (the stamp with its time) is kept to put back before each run.
struct OldNode {
    Node node;
    int old = 0;
    std::string stamp;
    struct timespec stamp_time[2] = {};
};

void set_times(const std::string& path, const struct timespec times[2]) {
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

OldNode prepare_old_node(const Options& o) {
    OldNode n;
    n.old = o.old_messages;
    n.node = make_node(node_path(o, "old"), n.old, false, "");
    struct timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (int i = 1; i <= n.old; ++i)
        set_times(n.node.netmail() + "/" + std::to_string(i) + ".MSG", hour_ago);
    Timing t = run_timed({n.node.root + "/urnkeep", "-scan"}, n.node.root);
    if (t.status != 0) throw std::runtime_error("the scan that judges the old messages failed");
    std::string stamp = n.node.netmail() + "/urnkeep.tim";
    n.stamp = read_file(stamp);
    struct stat st;
    if (::stat(stamp.c_str(), &st) != 0) throw std::runtime_error("no stamp after a scan");
    n.stamp_time[0] = n.stamp_time[1] = st.st_mtim;
    return n;
}

// The node as the earlier scan left it, with 10 new ballots after the old messages: the replies
// and the ledger of the last run removed, the new messages written anew.
void reset_old_node(const OldNode& n) {
    for (int i = n.old + 1; i <= n.old + 2 * OLD_SCAN_NEW; ++i)
        fs::remove(n.node.netmail() + "/" + std::to_string(i) + ".MSG");
    fs::remove(n.node.ledger());
    std::string stamp = n.node.netmail() + "/urnkeep.tim";
    write_file(stamp, n.stamp);
    set_times(stamp, n.stamp_time);
    write_file(n.node.root + "/urnkeep.log", "");
    for (int i = 0; i < OLD_SCAN_NEW; ++i)
        write_file(n.node.netmail() + "/" + std::to_string(n.old + i + 1) + ".MSG",
                   ballot_message(n.old + i, voter(3000, i), true));
}

Series old_scan_series(const Options& o, const OldNode& n) {
    Series s;
    const std::string stamp = n.node.netmail() + "/urnkeep.tim";
    for (int r = 0; r < o.runs; ++r) {
        for (int side : r % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            reset_old_node(n);
            Timing t;
            if (side == 0) {
                t = run_timed({n.node.root + "/urnkeep", "-scan"}, n.node.root);
                if (t.status != 0)
                    fail("urnkeep -scan ended with status " + std::to_string(t.status));
                if (count_messages(n.node.netmail()) !=
                        static_cast<size_t>(n.old + 2 * OLD_SCAN_NEW) ||
                    !fs::exists(n.node.ledger()) ||
                    count_lines(n.node.ledger()) != static_cast<size_t>(OLD_SCAN_NEW))
                    fail("urnkeep -scan did not answer the new ballots among the old messages");
            } else {
                t = run_timed({"find", n.node.netmail(), "-newer", stamp}, n.node.root);
                size_t found = static_cast<size_t>(std::count(t.out.begin(), t.out.end(), '\n'));
                // The new messages, and the directory itself, changed since the stamp.
                if (t.status != 0 || found < static_cast<size_t>(OLD_SCAN_NEW))
                    throw std::runtime_error("find -newer did not find the new messages");
            }
            (side == 0 ? s.a : s.b).push_back(t.seconds);
            (side == 0 ? s.a_user : s.b_user).push_back(t.user);
            (side == 0 ? s.a_system : s.b_system).push_back(t.system);
        }
    }
    return s;
}

void old_scan_ratio(const Options& o) {
    if (o.old_messages <= 0) return;
    std::printf(
        "\nold messages: all but %d judged by an earlier scan; find -newer answers the same\n"
        "question from the listing and the files' times alone\n",
        OLD_SCAN_NEW);
    std::fflush(stdout);
    OldNode n = prepare_old_node(o);
    Series s = old_scan_series(o, n);
    std::string what = "scan " + std::to_string(OLD_SCAN_NEW) + " new among " +
                       std::to_string(o.old_messages) + " old";
    print_ratio(what.c_str(), "urnkeep", "find", s, OLD_SCAN_LIMIT, o.verbose);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--runs")
            o.runs = std::stoi(value());
        else if (a == "--n")
            o.n = std::stoi(value());
        else if (a == "--large-n")
            o.large_n = std::stoi(value());
        else if (a == "--earlier")
            o.earlier = std::stoi(value());
        else if (a == "--report-lines")
            o.report_lines = std::stoi(value());
        else if (a == "--nodelist")
            o.nodelist = std::stoi(value());
        else if (a == "--nodelist-only")
            o.nodelist_only = true;
        else if (a == "--old")
            o.old_messages = std::stoi(value());
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--scan-only")
            o.scan_only = true;
        else if (a == "--reports-only")
            o.reports_only = true;
        else if (a == "--publish-only")
            o.publish_only = true;
        else if (a == "--prepare")
            o.prepare = value();
        else if (a == "--ledger")
            o.ledger = std::stoi(value());
        else
            throw std::invalid_argument("unknown argument " + a);
    }
    if (o.runs < 1 || o.n < 0 || o.large_n < 0 || o.earlier < 0 || o.ledger < 0 ||
        o.old_messages < 0 || o.report_lines < 2 || o.nodelist < 0 ||
        o.scan_only + o.reports_only + o.nodelist_only + o.publish_only > 1 ||
        (o.nodelist_only && o.nodelist == 0))
        throw std::invalid_argument("bad count");
    return o;
}

// The peak memory of sort on the two ledgers of three choices, KiB.
struct SortMemory {
    long lines_kib = 0, big_lines_kib = 0;
};

// The time of -r against sort(1) on the three report ledgers.
SortMemory report_ratios(const Options& o) {
    int lines = o.report_lines, big_lines = 10 * o.report_lines;
    Series reports = report_series(o, "reports", lines, 3);
    print_ratio(("-r, ledger of " + std::to_string(lines)).c_str(), "urnkeep", "sort -k3", reports,
                REPORT_LIMIT, o.verbose);
    Series big_reports = report_series(o, "reports-big", big_lines, 3);
    print_ratio(("-r, ledger of " + std::to_string(big_lines)).c_str(), "urnkeep", "sort -k3",
                big_reports, REPORT_LIMIT, o.verbose);
    Series write_ins = report_series(o, "write-ins", lines, 3 + lines);
    print_ratio(("-r, " + std::to_string(lines) + " write-ins").c_str(), "urnkeep", "sort -k3",
                write_ins, REPORT_LIMIT, o.verbose);
    return {reports.b_rss, big_reports.b_rss};
}

// -r with the node's control file, or with one that adds GAZETTE <node>/pub; checks that it
// wrote everything.
Timing publish_once(const Node& node, int lines, bool publish) {
    Timing t = run_timed({node.root + "/urnkeep", "--config",
                          node.root + (publish ? "/publish.CTL" : "/urnkeep.CTL"), "-r", "BENCH"},
                         node.root);
    if (t.status != 0) fail("urnkeep -r ended with status " + std::to_string(t.status));
    std::string quorum = read_file(node.root + "/work/BENCH.QUO");
    bool ok = quorum.find("Total " + std::to_string(lines) + "\r\n") != std::string::npos;
    if (publish) {
        std::string json = read_file(node.root + "/pub/bench.json");
        ok = ok && json.find("\"ballots\":" + std::to_string(lines) + ",") != std::string::npos &&
             read_file(node.root + "/pub/bench.html").ends_with("</html>\n") &&
             fs::exists(node.root + "/pub/index.html");
    }
    if (!ok) fail("urnkeep -r did not write every file for " + std::to_string(lines));
    return t;
}

Series publish_series(const Options& o, const std::string& name, int lines) {
    Node node{node_path(o, name)};
    fs::create_directories(node.root + "/pub");
    write_file(node.root + "/publish.CTL",
               read_file(node.root + "/urnkeep.CTL") + "GAZETTE " + node.root + "/pub\n");
    return paired_series(o.runs, [&](int side) { return publish_once(node, lines, side == 0); });
}

// Chromium, when it is installed: named by URNKEEP_CHROMIUM, or on PATH.
std::string chromium() {
    if (const char* named = std::getenv("URNKEEP_CHROMIUM"); named && *named) return named;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            std::string p = dir + "/" + name;
            if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
        }
    }
    return "";
}

// One headless start of the browser that lays out and paints `page` (a screenshot of its first
// screen), from the start of the process to its end.
Timing browser_once(const std::string& program, const std::string& home, const std::string& page) {
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--user-data-dir=" + home + "/profile",
                                     "--window-size=1280,1000",
                                     "--screenshot=" + home + "/shot.png",
                                     "file://" + page};
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // it refuses root else
    Timing t = run_timed(args, home,
                         {{"HOME", home}, {"XDG_CONFIG_HOME", home}, {"XDG_CACHE_HOME", home}});
    if (t.status != 0 || !fs::exists(home + "/shot.png")) fail("chromium did not open " + page);
    fs::remove(home + "/shot.png");
    return t;
}

// The time of -r with publishing against -r without, and of a browser opening the largest page.
void publish_ratios(const Options& o) {
    int lines = o.report_lines;
    Series reports = publish_series(o, "reports", lines);
    print_ratio(("publish, ledger of " + std::to_string(lines)).c_str(), "with", "without", reports,
                PUBLISH_LIMIT, o.verbose);
    Series write_ins = publish_series(o, "write-ins", lines);
    print_ratio(("publish, " + std::to_string(lines) + " write-ins").c_str(), "with", "without",
                write_ins, PUBLISH_LIMIT, o.verbose);
    std::string program = chromium();
    if (program.empty()) {
        std::printf("  browser: SKIPPED, chromium is not installed (apt-get install chromium)\n");
        return;
    }
    Node node{node_path(o, "write-ins")};
    std::string big = node.root + "/pub/bench.html", small = node.root + "/pub/index.html";
    fs::create_directories(node.root + "/browser");
    Series s = paired_series(std::min(o.runs, 5), [&](int side) {
        return browser_once(program, node.root + "/browser", side == 0 ? big : small);
    });
    print_ratio(("browser, " + std::to_string(lines) + " write-ins").c_str(), "page", "index", s, 0,
                o.verbose);
    std::printf("  the page of %.1f MB is on the screen %.2f s after the index would be\n",
                static_cast<double>(fs::file_size(big)) / 1e6, median(s.a) - median(s.b));
}

// The peak memory of -r, and of the voter index.
void report_memory(const Options& o, SortMemory sort_rss) {
    int lines = o.report_lines, big_lines = 10 * o.report_lines;
    // The reports: peak resident set against the ledger's size, the growth from a ledger
    // of L/2 lines to one of 10 x L (three choices) and from L/2 to L write-ins.
    int half = o.report_lines / 2;
    auto growth = [&](const char* what, const std::string& small_name, int small_lines,
                      const std::string& large_name, int large_lines, bool write_in) {
        Node small{node_path(o, small_name)}, large{node_path(o, large_name)};
        long r_small = report_once(small, small_lines, write_in ? 3 + small_lines : 3).maxrss_kib;
        long r_large = report_once(large, large_lines, write_in ? 3 + large_lines : 3).maxrss_kib;
        double bytes_small = static_cast<double>(fs::file_size(small.ledger()));
        double bytes_large = static_cast<double>(fs::file_size(large.ledger()));
        double per_byte =
            1024.0 * static_cast<double>(r_large - r_small) / (bytes_large - bytes_small);
        std::printf(
            "  -r, %s: %ld KiB for %d lines (%.0f KiB), %ld KiB for %d lines (%.0f KiB):\n"
            "      %.2f bytes per ledger byte (target %.2f: %s)\n",
            what, r_small, small_lines, bytes_small / 1024, r_large, large_lines,
            bytes_large / 1024, per_byte, REPORT_MEMORY_LIMIT,
            verdict(per_byte, REPORT_MEMORY_LIMIT));
    };
    growth("three choices", "reports-half", half, "reports-big", big_lines, false);
    growth("write-ins", "write-ins-half", half, "write-ins", lines, true);
    std::printf("  sort -k3: %ld KiB for %d lines, %ld KiB for %d lines\n", sort_rss.lines_kib,
                lines, sort_rss.big_lines_kib, big_lines);

    // The voter index: one ballot answered against a ledger of 10 x L voters, less one
    // answered against an empty ledger, against the table that holds those voters (a power
    // of two of 8-byte slots, at most half full).
    long index_full =
        scan_once(node_path(o, "index"), 1, static_cast<size_t>(big_lines)).maxrss_kib;
    long index_none = scan_once(node_path(o, "index-empty"), 1, 0).maxrss_kib;
    double table_kib = 64.0 * 8 / 1024;
    while (table_kib * 1024 / 8 / 2 < big_lines + 1.0) table_kib *= 2;
    double peak = static_cast<double>(index_full - index_none);
    std::printf(
        "  voter index of %d voters: peak %.0f KiB, final table %.0f KiB: %.2f of the "
        "table (target %.2f: %s)\n",
        big_lines, peak, table_kib, peak / table_kib, INDEX_PEAK_LIMIT,
        verdict(peak / table_kib, INDEX_PEAK_LIMIT));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = parse_options(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(
            stderr,
            "urnkeep_bench: %s\nusage: urnkeep_bench [--runs R] [--n N] [--large-n M] "
            "[--earlier E] [--report-lines L]\n"
            "                     [--nodelist K] [--old O] [--dir DIR] [--keep] [--verbose]\n"
            "                     [--scan-only | --reports-only | --publish-only | "
            "--nodelist-only]\n"
            "       urnkeep_bench --prepare DIR [--n N] [--ledger L]\n",
            e.what());
        return 2;
    }
    if (!o.prepare.empty()) {
        // A node to look at or to profile by hand: urnkeep -scan (or -r BENCH) in it.
        std::string root = fs::absolute(o.prepare).string();
        make_node(root, o.n ? o.n : 1, o.n > 0, o.ledger ? ledger_text(o.ledger, 5000) : "");
        std::printf("%s: %d messages, a ledger of %d lines\n", root.c_str(), o.n, o.ledger);
        return 0;
    }
    start_launcher();
    try {
        o.dir = fs::absolute(o.dir).string() + "/bench-nodes";
        fs::remove_all(o.dir);  // left by --keep or by a run that was stopped
        fs::create_directories(o.dir);
        spread_subdirectories(o.dir);
        char tag[32];
        std::snprintf(tag, sizeof tag, "%lx",
                      static_cast<unsigned long>(::time(nullptr)) ^
                          (static_cast<unsigned long>(::getpid()) << 16));
        o.tag = tag;
        std::printf("urnkeep benchmark: median of %d runs; nodes in %s\n", o.runs, o.dir.c_str());
        std::printf("  urnkeep %s\n  floor   %s\n", URNKEEP_BINARY, URNKEEP_FLOOR);
        std::fflush(stdout);
        if (o.nodelist_only) {
            NodelistFigure f = prepare_nodelist(o);
            ::sync();
            std::printf("\n");
            nodelist_figure(o, f);
            if (!o.keep) fs::remove_all(o.dir);
            stop_launcher();
            return g_valid ? 0 : 1;
        }
        if (o.publish_only) {
            report_node(node_path(o, "reports"), o.report_lines);
            report_node(node_path(o, "write-ins"), o.report_lines, true);
            ::sync();
            std::printf("\n");
            publish_ratios(o);
            if (!o.keep) fs::remove_all(o.dir);
            stop_launcher();
            return g_valid ? 0 : 1;
        }
        if (o.reports_only) {
            prepare_report_nodes(o);
            ::sync();
            std::printf("\n");
            SortMemory sort_rss = report_ratios(o);
            publish_ratios(o);
            std::printf("\nmemory (peak resident set):\n");
            report_memory(o, sort_rss);
            if (!o.keep) fs::remove_all(o.dir);
            stop_launcher();
            return g_valid ? 0 : 1;
        }
        ScanNodes nodes = o.scan_only ? prepare_scan_nodes(o) : prepare_nodes(o);
        if (o.scan_only) ::sync();
        std::printf(
            "  creating a file while another is synced: %.0f to %.0f us in the nodes used\n\n",
            nodes.best * 1e6, nodes.worst * 1e6);

        std::printf(
            "scan: floor forces the ledger for every ballot, batched once for every %d ballots\n"
            "before their receipts are named; the target is set against batched\n",
            SCAN_BATCH);
        std::vector<ScanFigure> figures = scan_figures(o);
        for (size_t figure = 0; figure < figures.size(); ++figure) {
            const ScanFigure& f = figures[figure];
            std::string what = "scan " + std::to_string(f.n) + ", " +
                               (f.earlier ? "ledger of " + std::to_string(f.earlier)
                                          : std::string("empty ledger"));
            ScanSeries s = scan_series(o, nodes, figure);
            print_ratio(what.c_str(), "urnkeep", "floor", s.floor, 0, o.verbose);
            print_ratio(what.c_str(), "urnkeep", "batched", s.batched, SCAN_LIMIT, o.verbose);
        }
        old_scan_ratio(o);
        if (o.scan_only) {
            if (!o.keep) fs::remove_all(o.dir);
            stop_launcher();
            return g_valid ? 0 : 1;
        }
        SortMemory sort_rss = report_ratios(o);
        publish_ratios(o);

        // Memory. The scan: peak resident set with 4 x N messages against N, once with
        // ballots (every message answered) and once with messages for someone else (listed
        // and looked at, nothing answered): the difference between the two growths is what
        // answering costs per message beyond the listing.
        int n4 = 4 * o.n;
        std::string sn = std::to_string(o.n), sn4 = std::to_string(n4);
        long handled_small = scan_once(node_path(o, "answered-") + sn, o.n, 0).maxrss_kib;
        long handled_large = scan_once(node_path(o, "answered-") + sn4, n4, 0).maxrss_kib;
        long listed_small = scan_once(node_path(o, "listed-") + sn, o.n, 0, false).maxrss_kib;
        long listed_large = scan_once(node_path(o, "listed-") + sn4, n4, 0, false).maxrss_kib;
        double extra =
            1024.0 *
            static_cast<double>((handled_large - handled_small) - (listed_large - listed_small)) /
            (n4 - o.n);
        std::printf("\nmemory (peak resident set):\n");
        std::printf("  scan, messages answered:    %6ld KiB for %d, %6ld KiB for %d\n",
                    handled_small, o.n, handled_large, n4);
        std::printf("  scan, messages only listed: %6ld KiB for %d, %6ld KiB for %d\n",
                    listed_small, o.n, listed_large, n4);
        std::printf("  answering costs %.0f bytes per message beyond the listing\n", extra);

        report_memory(o, sort_rss);
        if (o.nodelist > 0) {
            NodelistFigure f = prepare_nodelist(o);
            ::sync();
            std::printf("\n");
            nodelist_figure(o, f);
        }
        if (!o.keep) fs::remove_all(o.dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "urnkeep_bench: %s\n", e.what());
        stop_launcher();
        return 1;
    }
    stop_launcher();
    if (!g_valid) {
        std::printf("\nurnkeep did not do all the work: the figures above do not count\n");
        return 1;
    }
    return 0;
}

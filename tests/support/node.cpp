/*
 * Lays out a node's directories, fills them with control text and encoded messages, and runs the
 * urnkeep program there. A run has two halves: start forks the program with its output going to
 * files under the root, and finish waits for it, kills it at the time limit, then reads and
 * removes those files. Between the two a test may poll the output with StartedRun's methods, which
 * leave the child for finish to collect. child_environment also serves the programs started in a
 * mount namespace.
 */
#include "support/node.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "msgbase/msg_header.h"
#include "support/mount_namespace.h"

extern char** environ;

namespace urnkeep::test {

std::string TestMessage::bytes() const {
    MsgHeader h;
    set_header_text(h.fromUserName, 36, from);
    set_header_text(h.toUserName, 36, to);
    set_header_text(h.subject, 72, subject);
    set_header_text(h.DateTime, 20, date);
    h.origZone = orig_zone;
    h.origNet = orig_net;
    h.origNode = orig_node;
    h.origPoint = orig_point;
    h.destZone = dest_zone;
    h.destNet = dest_net;
    h.destNode = dest_node;
    h.destPoint = dest_point;
    h.Attribute = attr;
    auto b = encode_header(h);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size()) + body;
}

TestMessage request_message(const std::string& from, int16_t orig_node, const std::string& subject,
                            const std::string& line) {
    TestMessage m;
    m.from = from;
    m.orig_node = orig_node;
    m.subject = subject;
    // The NUL is appended as a one-character string because a "\0" literal would count as empty.
    // The line "ABC" thus gives a body of five bytes.
    m.body = line + "\r" + std::string(1, '\0');
    return m;
}

std::string find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon - start);
        // An empty entry in PATH means the current directory: "/usr/bin::/bin" is searched as
        // /usr/bin, then ".", then /bin. At the last entry colon is npos, and substr stops at the
        // end of the string.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

std::string urnkeep_binary() {
    if (const char* b = std::getenv("URNKEEP_BINARY")) return b;
#ifdef URNKEEP_BINARY
    return URNKEEP_BINARY;
#else
    return "urnkeep";
#endif
}

std::string fixture(const std::string& rel) {
#ifdef URNKEEP_SOURCE_DIR
    std::string base = std::string(URNKEEP_SOURCE_DIR) + "/tests/fixtures/";
#else
    std::string base = "tests/fixtures/";
#endif
    FILE* f = std::fopen((base + rel).c_str(), "rb");
    // Throwing here keeps a test from going on with empty text as if the fixture had held nothing.
    if (!f) throw std::runtime_error("missing fixture " + rel);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

long utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ says; mktime would use local time. 1970, 1, 2, 0,
    // 0, 0 gives 86400.
    return static_cast<long>(::timegm(&tm));
}

TestNode::TestNode() {
    for (const char* d : {"netmail", "work", "move", "inbound"}) dir_.mkdir(d);
    // start runs the program through this link, so the program's own path lies in the node's root,
    // beside the control file.
    std::string link = root() + "/urnkeep";
    if (::symlink(urnkeep_binary().c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link the urnkeep binary");
}

std::string TestNode::dos_dir(const std::string& rel) const {
    // With root /tmp/n, "work" gives /tmp/n/work followed by one backslash.
    return root() + "/" + rel + "\\";
}

void TestNode::write_control(const std::string& text) const {
    dir_.write("urnkeep.CTL", text);
}

void TestNode::write_standard_control(const std::string& rest, const std::string& address) const {
    std::string text = "ADDRESS " + address + "\n";
    text += "NETMAIL " + dos_dir("netmail") + "\n";
    text += "WORKDIR " + dos_dir("work") + "\n";
    text += "LOG " + root() + "/urnkeep.log\n";
    text += "INBOUND " + dos_dir("inbound") + "\n";
    write_control(text + rest);
}

void TestNode::put_message(const std::string& name, const TestMessage& m, long mtime) const {
    dir_.write("netmail/" + name, m.bytes());
    // 0 means the file keeps the time it was written; another value sets both access and
    // modification time.
    if (mtime) {
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, (root() + "/netmail/" + name).c_str(), times, 0);
    }
}

namespace {

std::string slurp_fd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> envmap;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        // The split is at the first '=', so "X=a=b" keeps the value "a=b". An entry without one is
        // dropped.
        if (eq != std::string::npos) envmap[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    envmap["TZ"] = "UTC0";
    // Overrides come after TZ is fixed, so a test can still choose its own zone, or pass an empty
    // value to have TZ removed.
    for (const auto& [k, v] : overrides) {
        if (v.empty())
            envmap.erase(k);
        else
            envmap[k] = v;
    }
    // Never the machine's own control files, even for a test that clears the environment.
    if (!envmap.count("URNKEEP_SYSTEM_DIR")) envmap["URNKEEP_SYSTEM_DIR"] = "";
    std::vector<std::string> env_s;
    for (const auto& [k, v] : envmap) env_s.push_back(k + "=" + v);
    return env_s;
}

RunResult TestNode::run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) const {
    return run(args, env, RunOptions{});
}

RunResult TestNode::run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const RunOptions& options) const {
    StartedRun started = start(args, env, options);
    return finish(started);
}

namespace {

// Waits for the child for at most `seconds`; kills it when it has not ended by then (a run
// that hangs is a fault, and must not hang the test as well). False when it had to be killed.
bool wait_bounded(pid_t pid, int seconds, int& wstatus) {
    struct timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The monotonic clock is immune to changes of the system time. Whole seconds are compared,
        // so a start at 10.9 with a limit of 5 ends at 15.0, after 4.1 seconds.
        if (now.tv_sec - start.tv_sec >= seconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return false;
        }
        struct timespec pause = {0, 1000000};  // 1 ms
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

StartedRun TestNode::start(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const RunOptions& options) const {
    StartedRun started;
    // A new number for each start gives runs that overlap their own output files.
    std::string serial = std::to_string(++started_);
    started.out_path = root() + "/.stdout" + serial;
    started.err_path = root() + "/.stderr" + serial;
    started.timeout_seconds = options.timeout_seconds;
    std::vector<std::string> argv_s = {root() + "/urnkeep"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = child_environment(env);

    // A standard output whose reader went away: the write end of a pipe whose read end is
    // closed before the child starts.
    int pipe_fds[2] = {-1, -1};
    if (options.closed_stdout && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    if (options.closed_stdout) ::close(pipe_fds[0]);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child starts with SIGPIPE as a shell would leave it.
        ::signal(SIGPIPE, SIG_DFL);
        int o = options.closed_stdout
                    ? pipe_fds[1]
                    : ::open(started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both files are opened before the namespace and the user change, so they are created with
        // the test's view and rights.
        int e = ::open(started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The order is fixed. Entering the namespace and changing groups need root, so setuid
        // comes after them. The chdir below must follow the entry, which resets the working
        // directory; root() therefore has to be reachable inside the namespace.
        if (options.mount_namespace && !MountNamespace::enter(options.mount_namespace))
            ::_exit(126);
        if (options.gid >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(options.gid)) != 0))
            ::_exit(126);
        if (options.uid >= 0 && ::setuid(static_cast<uid_t>(options.uid)) != 0) ::_exit(126);
        if (::chdir(root().c_str()) != 0) ::_exit(127);
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : env_s) envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Still -1 unless closed_stdout was asked for; otherwise finish closes this copy of the write
    // end.
    started.stdout_pipe = pipe_fds[1];
    started.pid = pid;
    return started;
}

std::string StartedRun::output_so_far() const {
    int fd = ::open(out_path.c_str(), O_RDONLY);
    // The child creates the file itself, so right after start it may not exist yet; that counts as
    // no output.
    if (fd < 0) return {};
    std::string out = slurp_fd(fd);
    ::close(fd);
    return out;
}

bool StartedRun::wait_for_output(const std::string& text, double seconds) const {
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 10) {
        if (output_so_far().find(text) != std::string::npos) return true;
        // A run that has ended prints nothing more (it is left for finish to collect).
        siginfo_t info{};
        // WNOWAIT leaves the ended child uncollected, so that finish still gets its status. While
        // it runs, WNOHANG makes waitid return 0 too, and si_pid staying 0 tells the two apart.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            break;
        ::usleep(10000);
    }
    // One more look, for text written between the last search and the end of the run.
    return output_so_far().find(text) != std::string::npos;
}

RunResult TestNode::finish(StartedRun& started) const {
    if (started.stdout_pipe >= 0) ::close(started.stdout_pipe);
    started.stdout_pipe = -1;
    int wstatus = 0;
    bool ended = wait_bounded(started.pid, started.timeout_seconds, wstatus);
    started.pid = -1;
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // A run killed at the limit would otherwise show as 137, like a death by SIGKILL from
    // elsewhere.
    if (!ended) r.status = RunResult::TIMED_OUT;
    // Read after the child has ended, so its own output is complete. With closed_stdout there is
    // no such file: the open gives -1, the read fails at once and r.out stays empty.
    int fo = ::open(started.out_path.c_str(), O_RDONLY);
    int fe = ::open(started.err_path.c_str(), O_RDONLY);
    r.out = slurp_fd(fo);
    r.err = slurp_fd(fe);
    ::close(fo);
    ::close(fe);
    ::unlink(started.out_path.c_str());
    ::unlink(started.err_path.c_str());
    return r;
}

}  // namespace urnkeep::test

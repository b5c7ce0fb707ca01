/*
 * Keeps a mount namespace alive in a forked holder process and works in it through further
 * children, so the test process itself stays in the machine's own namespace. create starts the
 * holder and waits for its report; the destructor kills it. overlay and read_only mount through
 * inside, which hands back an errno as an exit status. spawn and run enter the namespace, change
 * identity and then exec, in that order, because entering needs root.
 */
#include "support/mount_namespace.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/node.h"

namespace urnkeep::test {

namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

// On the non-blocking pipe that run hands it, this also stops when the pipe is empty for now, so
// it can be called again for more.
std::string slurp(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Waits for `pid` at most `seconds`, then kills it. The wait status.
int wait_at_most(pid_t pid, int seconds) {
    int wstatus = 0;
    // Time is counted in naps of 5 ms, not read from a clock: a limit of 60 seconds means 12000
    // naps before the kill.
    for (long waited_ms = 0;; waited_ms += 5) {
        pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return wstatus;
        if (waited_ms >= seconds * 1000L) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return wstatus;
        }
        struct timespec pause = {0, 5000000};
        ::nanosleep(&pause, nullptr);
    }
}

int exit_status(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

std::vector<std::vector<std::string>> colon_lines(const std::string& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream s(line);
        while (std::getline(s, field, ':')) fields.push_back(field);
        // getline yields no field after a final colon, so it is added here: "staff:x:50:" gives
        // four fields, the last empty.
        if (!line.empty() && line.back() == ':') fields.push_back("");
        out.push_back(fields);
    }
    return out;
}

}  // namespace

std::unique_ptr<MountNamespace> MountNamespace::create(std::string& why) {
    if (::geteuid() != 0) {
        why = "not running as root";
        return nullptr;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "pipe: " + errno_text(errno);
        return nullptr;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        why = "fork: " + errno_text(errno);
        return nullptr;
    }
    if (pid == 0) {
        // The holder: it makes the namespace, says so, and waits to be killed (or for the test
        // process to end, whichever comes first).
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int err = 0;
        if (::unshare(CLONE_NEWNS) != 0) err = errno;
        // Nothing mounted in here may reach the machine's own namespace.
        if (!err && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) err = errno;
        // The error number crosses the pipe as a raw int, 0 for success. Sent after both calls, it
        // keeps create from returning before the mounts are private.
        if (::write(fds[1], &err, sizeof err) != sizeof err) ::_exit(1);
        ::close(fds[1]);
        if (err) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    int err = -1;
    // The parent has closed its own write end by now, so a holder that dies without reporting
    // makes this read return 0 instead of blocking. EIO then stands for the error.
    ssize_t n = ::read(fds[0], &err, sizeof err);
    ::close(fds[0]);
    if (n != sizeof err || err != 0) {
        why = "unshare: " + errno_text(n == sizeof err ? err : EIO);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return std::unique_ptr<MountNamespace>(new MountNamespace(pid));
}

MountNamespace::~MountNamespace() {
    // kill takes 0 and negative ids for process groups, and -1 for every process it may signal, so
    // these must not reach it.
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
}

// Joining also moves the caller's working directory to the namespace's root, so a chdir made
// earlier would be lost.
bool MountNamespace::enter(int holder_pid) {
    std::string ns = "/proc/" + std::to_string(holder_pid) + "/ns/mnt";
    int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNS) == 0;
    ::close(fd);
    return ok;
}

int MountNamespace::inside(const std::function<int()>& call) const {
    pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        // A failed entry must not exit with 0, which the parent would read as success.
        if (!enter(holder_)) ::_exit(errno ? errno : EPERM);
        ::_exit(call());
    }
    int wstatus = wait_at_most(pid, 60);
    // An exit status has 8 bits, enough for Linux error numbers. A child ended by a signal has
    // none and counts as EINTR.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : EINTR;
}

bool MountNamespace::overlay(const std::string& target, const std::vector<std::string>& layers,
                             const std::string& scratch, std::string& why) const {
    std::string options = "lowerdir=";
    for (size_t i = 0; i < layers.size(); ++i) options += (i ? ":" : "") + layers[i];
    if (!scratch.empty()) {
        // overlayfs wants the upper and work directories on one filesystem, hence both under
        // scratch. Layers /a and /b with scratch /s give
        // "lowerdir=/a:/b,upperdir=/s/upper,workdir=/s/work"; colons and commas in the paths would
        // split them.
        std::filesystem::create_directories(scratch + "/upper");
        std::filesystem::create_directories(scratch + "/work");
        options += ",upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    }
    int err = inside([&] {
        return ::mount("overlay", target.c_str(), "overlay", scratch.empty() ? MS_RDONLY : 0,
                       options.c_str()) == 0
                   ? 0
                   : errno;
    });
    if (err) why = "overlay on " + target + ": " + errno_text(err);
    return err == 0;
}

bool MountNamespace::read_only(const std::string& target, std::string& why) const {
    int err = inside([&] {
        // Two calls are needed: a new bind mount ignores MS_RDONLY, which takes effect in the
        // remount.
        if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return errno;
        return ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0
                   ? 0
                   : errno;
    });
    if (err) why = "read-only " + target + ": " + errno_text(err);
    return err == 0;
}

std::string MountNamespace::outside(const std::string& inside_path) const {
    // With holder 4242, /etc/passwd becomes /proc/4242/root/etc/passwd. The path must be absolute,
    // and the holder must be alive.
    return "/proc/" + std::to_string(holder_) + "/root" + inside_path;
}

std::unique_ptr<RunAs> MountNamespace::user(const std::string& name) const {
    for (const auto& f : colon_lines(outside("/etc/passwd"))) {
        if (f.size() < 7 || f[0] != name) continue;
        auto who = std::make_unique<RunAs>();
        who->name = name;
        who->uid = static_cast<unsigned>(std::stoul(f[2]));
        who->gid = static_cast<unsigned>(std::stoul(f[3]));
        who->home = f[5];
        who->groups.push_back(who->gid);
        for (const auto& g : colon_lines(outside("/etc/group"))) {
            if (g.size() < 4) continue;
            std::istringstream members(g[3]);
            for (std::string m; std::getline(members, m, ',');)
                if (m == name) who->groups.push_back(static_cast<unsigned>(std::stoul(g[2])));
        }
        return who;
    }
    return nullptr;
}

namespace {

// In a child about to exec: becomes `who` and moves to `cwd`; false when it could not.
bool become(const RunAs& who, const std::string& cwd) {
    std::vector<gid_t> groups(who.groups.begin(), who.groups.end());
    // setgroups and setgid need the privileges that setuid gives up, so they come first. chdir is
    // last, so the directory is entered with the user's own rights. An empty list clears the
    // inherited groups.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(who.gid) == 0 &&
           ::setuid(who.uid) == 0 && ::chdir(cwd.c_str()) == 0;
}

std::vector<std::string> environment_for(const RunAs& who,
                                         const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> overrides = env;
    // emplace leaves an existing key alone, so a HOME from the caller wins, even an empty one,
    // which child_environment treats as a removal.
    overrides.emplace("HOME", who.home);
    overrides.emplace("USER", who.name);
    overrides.emplace("LOGNAME", who.name);
    return child_environment(overrides);
}

[[noreturn]] void exec_with(const std::vector<std::string>& argv, std::vector<std::string> env_s) {
    std::vector<std::string> args = argv;
    // The pointers refer into args and env_s, which must not change after this. PATH is searched
    // as this process has it, not env_s.
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env_s) e.push_back(s.data());
    e.push_back(nullptr);
    ::execvpe(a[0], a.data(), e.data());
    ::_exit(127);
}

}  // namespace

int MountNamespace::spawn(const std::vector<std::string>& argv, const std::string& cwd,
                          const RunAs& who, const std::string& log) const {
    std::vector<std::string> env_s = environment_for(who, {});
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Opened before entering the namespace and changing user, so the log's path and access rights
    // are those of the test.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!enter(holder_) || !become(who, cwd)) ::_exit(126);
    exec_with(argv, env_s);
}

NamespaceRun MountNamespace::run(const std::vector<std::string>& argv, const std::string& cwd,
                                 const RunAs& who, const std::map<std::string, std::string>& env,
                                 int timeout_seconds) const {
    std::vector<std::string> env_s = environment_for(who, env);
    int fds[2];
    NamespaceRun r;
    if (::pipe(fds) != 0) return r;
    pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (!enter(holder_) || !become(who, cwd)) ::_exit(126);
        exec_with(argv, env_s);
    }
    ::close(fds[1]);
    // The output is read while the command runs, so that a talkative one never blocks.
    int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    int wstatus = 0;
    for (long waited_ms = 0;; waited_ms += 5) {
        // Reading comes before the check for the end; bytes written between the two are collected
        // by the last slurp below. A command killed at the limit gets status 137, from 128 + 9.
        r.output += slurp(fds[0]);
        pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) break;
        if (waited_ms >= timeout_seconds * 1000L) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            r.output += "\n[killed after " + std::to_string(timeout_seconds) + " seconds]\n";
            break;
        }
        struct timespec pause = {0, 5000000};
        ::nanosleep(&pause, nullptr);
    }
    // What is left, without waiting for a daemon the command left behind with the pipe.
    r.output += slurp(fds[0]);
    ::close(fds[0]);
    r.status = exit_status(wstatus);
    return r;
}

}  // namespace urnkeep::test

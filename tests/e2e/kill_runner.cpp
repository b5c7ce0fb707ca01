/*
 * Runs a program under ptrace and stops it just before the system calls that change the file
 * system, so that a test can count, kill or hold it there. A seccomp filter set in the child picks
 * the calls, change_of() turns the registers at each stop into a short description, and the
 * caller's predicate decides on that text. run_traced_until() traces from the calling process
 * itself, while HeldProgram forks a separate tracer that reports over one pipe and is released
 * over another. The child must ask to be traced, then set the filter, then exec; the tracer must
 * set its options at the first stop, before it continues the child.
 */
#include "e2e/kill_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace urnkeep::test {

namespace {

#if defined(__x86_64__)

// Copies at most 511 bytes out of the stopped process and ends the string at the first NUL among
// them. A longer path is cut, and memory that cannot be read gives "?", so a bad pointer never
// stops the trace.
std::string peek_string(pid_t pid, unsigned long addr) {
    char buf[512];
    struct iovec local = {buf, sizeof buf - 1};
    struct iovec remote = {reinterpret_cast<void*>(addr), sizeof buf - 1};
    ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) return "?";
    buf[n] = '\0';
    return std::string(buf);
}

std::string fd_path(pid_t pid, unsigned long fd) {
    char link[64], target[512];
    std::snprintf(link, sizeof link, "/proc/%d/fd/%lu", pid, fd);
    // readlink() adds no terminator, so the string is built from the returned length. A descriptor
    // that cannot be resolved, say 7, gives "fd 7".
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return "fd " + std::to_string(fd);
    return std::string(target, static_cast<size_t>(n));
}

// When the call about to run changes the file system, a description of it; else "".
std::string change_of(pid_t pid, const user_regs_struct& r) {
    // The x86-64 kernel takes the fourth argument in r10, because the syscall instruction
    // overwrites rcx. The call's number is read from orig_rax, as rax is the register for the
    // result.
    unsigned long a0 = r.rdi, a1 = r.rsi, a2 = r.rdx, a3 = r.r10;
    // An open counts by its flags alone: O_CREAT on a file that already exists is still reported,
    // and a plain O_WRONLY open is not.
    auto creating = [](unsigned long flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; };
    switch (r.orig_rax) {
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_pwritev2:
            // The runners send descriptors 1 and 2 to an output file; were those writes counted,
            // each printed line would shift the number of every later change.
            if (a0 <= 2) return "";  // the console
            return "write to " + fd_path(pid, a0);
        case SYS_open:
            return creating(a1) ? "open (create) " + peek_string(pid, a0) : "";
        case SYS_creat:
            return "creat " + peek_string(pid, a0);
        case SYS_openat:
            return creating(a2) ? "open (create) " + peek_string(pid, a1) : "";
        case SYS_rename:
            return "rename " + peek_string(pid, a0) + " -> " + peek_string(pid, a1);
        // The "at" calls take a directory descriptor before each path, so the paths are in a1 and
        // a3. A relative path is shown as passed, without its directory.
        case SYS_renameat:
        case SYS_renameat2:
            return "rename " + peek_string(pid, a1) + " -> " + peek_string(pid, a3);
        case SYS_link:
            return "link " + peek_string(pid, a0) + " -> " + peek_string(pid, a1);
        case SYS_linkat:
            return "link " + peek_string(pid, a1) + " -> " + peek_string(pid, a3);
        case SYS_unlink:
            return "unlink " + peek_string(pid, a0);
        case SYS_unlinkat:
            return "unlink " + peek_string(pid, a1);
        case SYS_truncate:
            return "truncate " + peek_string(pid, a0);
        case SYS_ftruncate:
            return "truncate " + fd_path(pid, a0);
        // A sync counts as a change, so a run can also be stopped between a write and the sync
        // that follows it.
        case SYS_fsync:
        case SYS_fdatasync:
            return "sync " + fd_path(pid, a0);
        case SYS_utimensat:
            // With a null path the call sets the times of the descriptor itself, so the name comes
            // from a0.
            return "set times " + (a1 ? peek_string(pid, a1) : fd_path(pid, a0));
        case SYS_utime:
        case SYS_utimes:
            return "set times " + peek_string(pid, a0);
        case SYS_mkdir:
            return "mkdir " + peek_string(pid, a0);
        case SYS_mkdirat:
            return "mkdir " + peek_string(pid, a1);
        default:
            return "";
    }
}

// The calls that may change the file system; change_of() says which of them do.
const long WATCHED[] = {SYS_write,     SYS_pwrite64,  SYS_writev, SYS_pwritev,   SYS_pwritev2,
                        SYS_open,      SYS_creat,     SYS_openat, SYS_rename,    SYS_renameat,
                        SYS_renameat2, SYS_link,      SYS_linkat, SYS_unlink,    SYS_unlinkat,
                        SYS_truncate,  SYS_ftruncate, SYS_fsync,  SYS_fdatasync, SYS_utimensat,
                        SYS_utime,     SYS_utimes,    SYS_mkdir,  SYS_mkdirat};

// In the child before exec: a seccomp filter that stops the process for its tracer at the
// watched calls only, so that the thousands of reads and stats of a run go by untraced.
bool watch_only_changes() {
    std::vector<sock_filter> f;
    // Call numbers differ between architectures, so the architecture is tested first: a match
    // jumps over the next instruction, and anything else is allowed unwatched.
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const size_t n = std::size(WATCHED);
    // A match at entry i must skip the entries left and the ALLOW after them to land on the TRACE.
    // With 24 entries, the first jumps 24 ahead and the last 1, both to instruction 29. The offset
    // is one byte, so the list must not grow past 255.
    for (size_t i = 0; i < n; ++i)
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(WATCHED[i]),
                             static_cast<uint8_t>(n - i), 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
    // The kernel takes a filter from an unprivileged process only once this is set. Both the flag
    // and the filter outlast exec and pass to child processes.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

#endif

}  // namespace

// Tries the whole mechanism on a throwaway child: it is traced, filtered, and makes one watched
// call on a path whose removal may fail. The answer is true only if that call was seen as a
// seccomp stop and the child then exited with 0.
bool tracing_available() {
#if defined(__x86_64__)
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Leaving before the SIGSTOP makes the parent's first wait see an exit instead of a stop,
        // which it takes as "not available".
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        if (!watch_only_changes()) ::_exit(3);
        ::raise(SIGSTOP);
        ::unlink("/nonexistent/urnkeep-trace-probe");  // a watched call
        ::_exit(0);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) return false;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
    bool seen = false;
    while (::ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0 && ::waitpid(pid, &st, 0) > 0) {
        if (WIFEXITED(st) || WIFSIGNALED(st)) break;
        // A ptrace event carries its number above the signal: SIGTRAP is 5 and the seccomp event
        // 7, so the shifted status is 0x705, whereas a plain SIGTRAP gives 5.
        if ((st >> 8) == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) seen = true;
    }
    // The loop can also end because ptrace or waitpid failed; the child is then killed and reaped
    // so that it does not outlive the probe.
    if (!WIFEXITED(st) && !WIFSIGNALED(st)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    return seen && WIFEXITED(st) && WEXITSTATUS(st) == 0;
#else
    return false;
#endif
}

TracedRun run_traced(const TestNode& node, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, long kill_before) {
    // An empty function means "never kill", and also makes run_traced_until() record each
    // description in all_changes.
    if (kill_before <= 0) return run_traced_until(node, args, env, {});
    long seen = 0;
    return run_traced_until(node, args, env, [&seen, kill_before](const std::string&) {
        // Relies on being asked exactly once per change. With kill_before 3 the answers are false,
        // false, true, and the result then counts 2 changes made.
        return ++seen == kill_before;
    });
}

TracedRun run_traced_until(const TestNode& node, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::function<bool(const std::string& change)>& kill_at) {
    TracedRun result;
#if defined(__x86_64__)
    std::vector<std::string> argv_s = {node.root() + "/urnkeep"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // LeakSanitizer traces the process itself at its end, which a traced process cannot.
    std::map<std::string, std::string> overrides = {
        {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
    // The caller's entries go in last, so they can replace the sanitizer default.
    for (const auto& [k, v] : env) overrides[k] = v;
    std::vector<std::string> env_s = child_environment(overrides);
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of argv_s and env_s, which must not change until the
    // child has called execve().
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : env_s) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string out_path = node.root() + "/.traced-stdout";

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the filter is set, so creating the output file is not counted as a change
        // of the program.
        int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(o, 2);
        if (::chdir(node.root().c_str()) != 0) ::_exit(127);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
        if (!watch_only_changes()) ::_exit(125);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int st = 0;
    // A traced process stops with SIGTRAP when its execve() succeeds, and this is that stop. The
    // options must be set here, since a filtered call with no tracer listening for it fails with
    // ENOSYS.
    if (::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st))
        throw std::runtime_error("the traced child did not stop at its start");
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL));
    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0)
            throw std::runtime_error(std::string("ptrace: ") + std::strerror(errno));
        // Cleared after each continue, so that a signal is handed on once only.
        deliver = 0;
        if (::waitpid(pid, &st, 0) < 0) throw std::runtime_error("waitpid failed");
        if (WIFEXITED(st)) {
            result.status = WEXITSTATUS(st);
            if (result.status == 125) throw std::runtime_error("no seccomp filter in the child");
            break;
        }
        if (WIFSIGNALED(st)) {
            // Follows the shell's convention: an abort, signal 6, gives 134. A kill made by this
            // function leaves status at -1 and sets killed instead.
            result.status = 128 + WTERMSIG(st);
            break;
        }
        if (!WIFSTOPPED(st)) continue;
        if ((st >> 8) != (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
            // A real signal must be passed on or the program would never receive it; SIGTRAP here
            // comes from the tracing and is swallowed.
            deliver = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
            continue;
        }
        user_regs_struct regs;
        if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) continue;
        std::string change = change_of(pid, regs);
        if (change.empty()) continue;
        ++result.changes;
        if (!kill_at) result.all_changes.push_back(change);
        if (kill_at && kill_at(change)) {
            result.killed = true;
            result.killed_at = change;
            // The call was counted above but will not run, so it is taken back out.
            --result.changes;
            ::kill(pid, SIGKILL);
            // Waits until the process is really gone, so that the caller finds the disk in its
            // final state.
            while (::waitpid(pid, &st, 0) > 0 && !WIFEXITED(st) && !WIFSIGNALED(st)) {
            }
            break;
        }
    }
    ::unlink(out_path.c_str());
#else
    (void)node;
    (void)args;
    (void)env;
    (void)kill_at;
    throw std::runtime_error("tracing needs x86-64");
#endif
    return result;
}

// Forks a tracer, which forks the program. The test reads lines from the report pipe and sends a
// single byte through the go pipe; both are close-on-exec, so the program does not inherit them.
HeldProgram::HeldProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& output, bool (*hold_at)(const std::string& change)) {
    int report[2], go[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    tracer_ = ::fork();
    if (tracer_ < 0) throw std::runtime_error("fork failed");
    if (tracer_ == 0) {
#if defined(__x86_64__)
        auto say = [&](const std::string& line) {
            std::string l = line + "\n";
            if (::write(report[1], l.data(), l.size()) < 0) ::_exit(1);
        };
        pid_t pid = ::fork();
        if (pid == 0) {
            // Opened before chdir(), so a relative output path is taken from the test's directory,
            // not from cwd.
            int o = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(o, 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            std::vector<std::string> copy = argv;
            std::vector<char*> args;
            for (auto& a : copy) args.push_back(a.data());
            args.push_back(nullptr);
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
            if (!watch_only_changes()) ::_exit(125);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int st = 0;
        if (pid < 0 || ::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) {
            // A failed start is reported like an exit, so the test gets a line to read.
            say("exit 127");
            ::_exit(0);
        }
        ::ptrace(
            PTRACE_SETOPTIONS, pid, nullptr,
            reinterpret_cast<void*>(PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK |
                                    PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE));
        ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        bool held = false;
        int status = -1;
        // Every process the program starts is traced too: each stop is the one of some process.
        for (pid_t p; (p = ::waitpid(-1, &st, __WALL)) > 0;) {
            if (WIFEXITED(st) || WIFSIGNALED(st)) {
                // Only the first program's end sets the status. The loop runs until no traced
                // process is left, so the "exit" line comes after the last of them.
                if (p == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                continue;
            }
            if (!WIFSTOPPED(st)) continue;
            int deliver = 0;
            if ((st >> 8) == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
                user_regs_struct regs;
                // Once a hold has taken place, later changes are no longer examined and simply
                // continue.
                if (!held && ::ptrace(PTRACE_GETREGS, p, nullptr, &regs) == 0) {
                    std::string change = change_of(p, regs);
                    if (!change.empty() && hold_at(change)) {
                        held = true;
                        say("held " + change);
                        char c;
                        // The process gets no PTRACE_CONT until let_go() sends its byte, so it
                        // stays frozen before the call. Other traced processes run on until their
                        // own next stop.
                        if (::read(go[0], &c, 1) != 1) ::_exit(1);
                    }
                }
            } else if (WSTOPSIG(st) != SIGTRAP && WSTOPSIG(st) != SIGSTOP) {
                deliver = WSTOPSIG(st);  // fork and exec events stop with SIGTRAP, new ones SIGSTOP
            }
            ::ptrace(PTRACE_CONT, p, nullptr, reinterpret_cast<void*>(deliver));
        }
        say("exit " + std::to_string(status));
#else
        (void)argv;
        (void)cwd;
        (void)output;
        (void)hold_at;
        if (::write(report[1], "exit 127\n", 9) < 0) ::_exit(1);
#endif
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(go[0]);
    report_ = report[0];
    go_ = go[1];
}

HeldProgram::~HeldProgram() {
    // wait() sets tracer_ to -1 once it has reaped the tracer, so a process number that may have
    // been reused is not signalled here.
    if (tracer_ > 0) {
        // The traced processes end with their tracer.
        ::kill(tracer_, SIGKILL);
        ::waitpid(tracer_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
    if (go_ >= 0) ::close(go_);
}

// Returns the next full line without its newline, or an empty string on timeout, end of file or
// error. Bytes after the line stay in pending_ for the next call, as one read may bring both
// "held" and "exit".
std::string HeldProgram::read_report_line(double seconds) {
    for (int waited_ms = 0;; waited_ms += 10) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        // Tested after the search, so a line already buffered is returned even when the time is
        // up. Each round counts as 10 ms: 0.05 seconds allows six polls.
        if (waited_ms > seconds * 1000) return "";
        pollfd p = {report_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(report_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool HeldProgram::wait_until_held(double seconds) {
    std::string line = read_report_line(seconds);
    if (line.rfind("held ", 0) == 0) {
        held_at_ = line.substr(5);
        return true;
    }
    // The exit line is consumed here, so its status is kept for wait(), which would not find it
    // again.
    if (line.rfind("exit ", 0) == 0) status_ = std::atoi(line.c_str() + 5);
    return false;
}

void HeldProgram::let_go() {
    // The pipe keeps the byte, so calling this before the program is held lets the later hold pass
    // at once.
    if (::write(go_, "g", 1) != 1) throw std::runtime_error("the tracer is gone");
}

// Skips any "held" line still unread. A held program must be let go first, since the tracer ends
// only after the processes it traces. A second call returns the stored status.
int HeldProgram::wait() {
    if (status_ < 0) {
        for (std::string line; !(line = read_report_line(120)).empty();) {
            if (line.rfind("exit ", 0) == 0) {
                status_ = std::atoi(line.c_str() + 5);
                break;
            }
        }
    }
    if (tracer_ > 0) {
        ::waitpid(tracer_, nullptr, 0);
        tracer_ = -1;
    }
    return status_;
}

}  // namespace urnkeep::test

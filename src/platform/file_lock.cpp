#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

void on_alarm(int) {}

timeval to_timeval(double seconds) {
    timeval t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(t.tv_sec)) * 1e6);
    if (t.tv_sec == 0 && t.tv_usec == 0) t.tv_usec = 1;
    return t;
}

}  // namespace

LockOpenResult open_lock_file(std::string_view path) {
    LockOpenResult r;
    std::string host = host_path(path);
    r.host = host;
    // Read-only is enough for flock, and lets a run open a lock file that the tosser's user
    // created. Non-blocking, so that a FIFO put at the name cannot hold the run before fstat
    // sees it; no O_TRUNC, since the name might be a file that holds something after all.
    int fd = ::open(host.c_str(),
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP) {
            r.failure = LockOpenFailure::SYMLINK;
            r.reason = "it is a symbolic link";
        } else if (err == EISDIR) {
            r.failure = LockOpenFailure::NOT_REGULAR;
            r.reason = "it is not a regular file";
        } else {
            r.failure = err == ENOENT ? LockOpenFailure::NO_DIRECTORY : LockOpenFailure::SYSTEM;
            r.reason = std::strerror(err);
        }
        return r;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        r.failure = LockOpenFailure::SYSTEM;
        r.reason = std::strerror(errno);
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.failure = LockOpenFailure::NOT_REGULAR;
        r.reason = "it is not a regular file";
        ::close(fd);
        return r;
    }
    r.file = LockFile{fd, host, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return r;
}

void close_lock_file(LockFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

bool same_file(const LockFile& a, const LockFile& b) {
    return a.device == b.device && a.inode == b.inode;
}

LockWait lock_within(const LockFile& f, double seconds, std::string& reason) {
    if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) return LockWait::TAKEN;
    if (errno != EWOULDBLOCK) {
        reason = std::strerror(errno);
        return LockWait::FAILED;
    }
    if (seconds <= 0) return LockWait::TIMED_OUT;

    // A blocking flock, cut short by a timer. The timer goes on ticking after the bound, so that
    // a tick that came just before flock began to wait cannot leave it waiting for ever.
    struct sigaction quiet {};
    struct sigaction old_action {};
    quiet.sa_handler = on_alarm;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: the tick must end the wait with EINTR
    if (::sigaction(SIGALRM, &quiet, &old_action) != 0) {
        reason = std::strerror(errno);
        return LockWait::FAILED;
    }
    itimerval timer{};
    timer.it_value = to_timeval(seconds);
    timer.it_interval = to_timeval(0.1);
    ::setitimer(ITIMER_REAL, &timer, nullptr);

    double deadline = steady_seconds() + seconds;
    LockWait result = LockWait::FAILED;
    for (;;) {
        if (::flock(f.fd, LOCK_EX) == 0) {
            result = LockWait::TAKEN;
            break;
        }
        if (errno != EINTR) {
            reason = std::strerror(errno);
            break;
        }
        if (steady_seconds() >= deadline) {
            result = ::flock(f.fd, LOCK_EX | LOCK_NB) == 0 ? LockWait::TAKEN : LockWait::TIMED_OUT;
            break;
        }
    }
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_action, nullptr);
    return result;
}

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<long> lock_wait_setting() {
    const char* text = std::getenv("URNKEEP_LOCK_WAIT");
    if (!text || *text == '\0') return std::nullopt;
    long seconds = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        if (seconds > 100000000) return std::nullopt;
        seconds = seconds * 10 + (*p - '0');
    }
    return seconds;
}

}  // namespace urnkeep::platform

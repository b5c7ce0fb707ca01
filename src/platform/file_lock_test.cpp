#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep::platform {
namespace {

// The wait for a lock is cut short by a timer signal. Whatever the outcome, the timer is off
// afterwards and the signal's old handling is back: a timer left running would end the process
// with SIGALRM in the middle of its work.
TEST(FileLock, ATimedWaitLeavesNoTimerBehind) {
    PosixFileSystem posix;
    test::TempDir dir;
    LockOpenResult mine = open_lock_file(posix, dir.path() + "/a.lck");
    LockOpenResult other = open_lock_file(posix, dir.path() + "/a.lck");
    ASSERT_TRUE(mine.file && other.file);
    ASSERT_TRUE(same_file(*mine.file, *other.file));
    std::string reason;
    ASSERT_EQ(lock_within(posix, *mine.file, 0, reason), LockWait::TAKEN);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGALRM, &ignore, &before), 0);

    // Another open of the same file is another holder: without a bound it gives up at once,
    // with one it waits that long.
    double start = steady_seconds();
    EXPECT_EQ(lock_within(posix, *other.file, 0, reason), LockWait::TIMED_OUT);
    EXPECT_LT(steady_seconds() - start, 5.0);
    start = steady_seconds();
    EXPECT_EQ(lock_within(posix, *other.file, 0.3, reason), LockWait::TIMED_OUT);
    double waited = steady_seconds() - start;
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 10.0);

    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    EXPECT_EQ(timer.it_interval.tv_usec, 0);
    struct sigaction after {};
    ::sigaction(SIGALRM, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);

    close_lock_file(posix, *mine.file);
    close_lock_file(posix, *other.file);
}

// A holder that goes away during the wait hands the lock over at once.
TEST(FileLock, TheLockPassesWhenTheHolderEnds) {
    PosixFileSystem posix;
    test::TempDir dir;
    std::string path = dir.path() + "/b.lck";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
        ::usleep(300000);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    LockOpenResult f = open_lock_file(posix, path);
    ASSERT_TRUE(f.file);
    std::string reason;
    double start = steady_seconds();
    EXPECT_EQ(lock_within(posix, *f.file, 60, reason), LockWait::TAKEN);
    EXPECT_LT(steady_seconds() - start, 30.0);
    ::waitpid(holder, nullptr, 0);
    close_lock_file(posix, *f.file);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace urnkeep::platform

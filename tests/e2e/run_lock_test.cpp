// The run lock through the real binary: a run waits while another program holds one of its
// lock files, says so, goes on when the holder lets go (or is killed) and gives up after its
// bound; lock file names that are not plain files are refused without being touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/kill_runner.h"
#include "support/node.h"

namespace urnkeep::test {
namespace {

// Holds an exclusive flock on a file from a child process, as flock(1) does for a tosser,
// until it is killed.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c;
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TestMessage help_request() {
    return request_message("John Smith", 5, "%HELP", "");
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Whichever of its lock files another program holds, the run waits for it and then gives up
// with status 2, saying so on the console, on standard error and in the log, having done
// nothing: no stamp, no reply, the request untouched.
TEST(RunLock, AHeldLockMakesTheRunWaitThenGiveUpHavingDoneNothing) {
    struct Case {
        const char* what;
        bool named;        // the control file names <root>/toss.lck with BUSYLOCK
        const char* held;  // the file another program holds, below the root
    } cases[] = {
        {"the default lock in the netmail directory", false, "netmail/urnkeep.lck"},
        {"the lock in the work directory", false, "work/urnkeep.lck"},
        {"the lock file the control file names", true, "toss.lck"},
        // Another robot on the same netmail directory that does not name the lock file.
        {"the netmail directory's lock beside a named one", true, "netmail/urnkeep.lck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_standard_control(c.named ? "BUSYLOCK " + node.root() + "/toss.lck\n" : "");
        node.put_message("1.MSG", help_request());
        const std::string held = node.root() + "/" + c.held;
        LockHolder holder(held);
        ASSERT_TRUE(holder.held());

        auto start = std::chrono::steady_clock::now();
        RunResult r = node.run({"-scan"}, {{"URNKEEP_LOCK_WAIT", "1"}});
        EXPECT_LT(seconds_since(start), 20.0) << "the run did not give up";
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const std::string waiting = "waiting for the run lock " + held +
                                    ", held by another run or the tosser (at most 1 seconds)";
        const std::string gave_up = "gave up waiting for the run lock " + held + " after 1 seconds";
        EXPECT_NE(r.out.find(waiting + "\n" + gave_up + "\n" +
                             "urnkeep Error: While checking messages.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "urnkeep: " + gave_up + "\n");
        std::string log = node.read("urnkeep.log");
        for (const std::string& line :
             {waiting, gave_up, std::string("urnkeep Error: While checking messages  (errlev 2)")})
            EXPECT_NE(log.find("  " + line + "\r\n"), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(node.read("netmail/1.MSG"), help_request().bytes());
        EXPECT_FALSE(node.exists("netmail/urnkeep.tim"));
        EXPECT_FALSE(node.exists("netmail/2.MSG"));
    }
}

// A run that had to wait goes on as soon as the holder is gone, killed or not, and says how
// long it waited; the next run finds nothing in its way.
TEST(RunLock, AWaitingRunGoesOnWhenTheHolderIsKilled) {
    TestNode node;
    node.write_standard_control("");
    node.put_message("1.MSG", help_request());
    const std::string lock = node.root() + "/netmail/urnkeep.lck";
    LockHolder holder(lock);
    ASSERT_TRUE(holder.held());

    StartedRun waiting = node.start({"-scan"}, {{"URNKEEP_LOCK_WAIT", "120"}});
    bool said = waiting.wait_for_output("waiting for the run lock " + lock, 20);
    holder.kill();
    RunResult r = node.finish(waiting);
    ASSERT_TRUE(said) << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("took the run lock " + lock + " after "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 messages processed out of 1"), std::string::npos) << r.out;
    EXPECT_NE(node.read("urnkeep.log").find("took the run lock " + lock + " after "),
              std::string::npos);
    EXPECT_TRUE(node.exists("netmail/2.MSG"));

    RunResult next = node.run({"-scan"}, {{"URNKEEP_LOCK_WAIT", "0"}});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.find("waiting"), std::string::npos) << next.out;
}

// A run killed while it holds its locks leaves nothing behind that stops the next one.
TEST(RunLock, AKilledRunLeavesNoLockBehind) {
    if (!tracing_available()) GTEST_SKIP() << "SKIPPED LOUDLY: this machine cannot trace a child";
    TestNode node;
    node.write_standard_control("");
    for (const char* name : {"1.MSG", "2.MSG", "3.MSG"}) node.put_message(name, help_request());
    TracedRun killed = run_traced(node, {"-scan"}, {}, 6);
    ASSERT_TRUE(killed.killed);

    RunResult next = node.run({"-scan"}, {{"URNKEEP_LOCK_WAIT", "0"}});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.find("waiting"), std::string::npos) << next.out;
}

// The lock file is opened without following a link, without waiting on a FIFO and without
// truncating: a name that is not a plain file ends the run with status 2 and the reason, and
// whatever is there stays as it was. Names that come to the same file are locked once.
TEST(RunLock, LockFileNamesAreOpenedSafely) {
    struct Case {
        const char* what;
        // Prepares the node and returns the BUSYLOCK line ("" for none).
        std::function<std::string(const TestNode&)> prepare;
        int status;
        const char* said;  // on the console after the lock file's path; "" for nothing
        std::function<void(const TestNode&)> check;
    };
    auto unchanged = [](const char* rel, const char* bytes) {
        return [rel, bytes](const TestNode& n) { EXPECT_EQ(n.read(rel), bytes) << rel; };
    };
    auto nothing = [](const TestNode&) {};
    const Case cases[] = {
        {"a symbolic link to a ledger",
         [](const TestNode& n) {
             n.dir().write("work/ELECT1.VOT", "YES John 2:280/5.0 pw\r\n");
             EXPECT_EQ(::symlink((n.root() + "/work/ELECT1.VOT").c_str(),
                                 (n.root() + "/toss.lck").c_str()),
                       0);
             return "BUSYLOCK " + n.root() + "/toss.lck\n";
         },
         2, ": it is a symbolic link", unchanged("work/ELECT1.VOT", "YES John 2:280/5.0 pw\r\n")},
        {"a symbolic link planted at the default name",
         [](const TestNode& n) {
             n.dir().write("work/ELECT1.VOT", "kept\r\n");
             EXPECT_EQ(::symlink("../work/ELECT1.VOT", (n.root() + "/netmail/urnkeep.lck").c_str()),
                       0);
             return std::string();
         },
         2, ": it is a symbolic link", unchanged("work/ELECT1.VOT", "kept\r\n")},
        {"a FIFO",
         [](const TestNode& n) {
             EXPECT_EQ(::mkfifo((n.root() + "/toss.lck").c_str(), 0644), 0);
             return "BUSYLOCK " + n.root() + "/toss.lck\n";
         },
         2, ": it is not a regular file", nothing},
        {"a directory",
         [](const TestNode& n) {
             n.dir().mkdir("toss.lck");
             return "BUSYLOCK " + n.root() + "/toss.lck\n";
         },
         2, ": it is not a regular file", nothing},
        {"a file in a directory that does not exist",
         [](const TestNode& n) { return "BUSYLOCK " + n.root() + "/nowhere/toss.lck\n"; }, 2,
         ": No such file or directory", nothing},
        {"a file that holds something",
         [](const TestNode& n) {
             n.dir().write("toss.lck", "pid 4711\n");
             return "BUSYLOCK " + n.root() + "/toss.lck\n";
         },
         0, "", unchanged("toss.lck", "pid 4711\n")},
        {"the netmail directory's own lock file",
         [](const TestNode& n) { return "BUSYLOCK " + n.dos_dir("netmail") + "urnkeep.lck\n"; }, 0,
         "", nothing},
        {"the work directory's lock file",
         [](const TestNode& n) { return "BUSYLOCK " + n.root() + "/work/urnkeep.lck\n"; }, 0, "",
         nothing},
        {"a hard link to the netmail directory's lock file",
         [](const TestNode& n) {
             n.dir().write("netmail/urnkeep.lck", "");
             EXPECT_EQ(::link((n.root() + "/netmail/urnkeep.lck").c_str(),
                              (n.root() + "/toss.lck").c_str()),
                       0);
             return "BUSYLOCK " + n.root() + "/toss.lck\n";
         },
         0, "", nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_standard_control(c.prepare(node));
        node.put_message("1.MSG", help_request());
        auto start = std::chrono::steady_clock::now();
        RunResult r = node.run({"-scan"}, {{"URNKEEP_LOCK_WAIT", "0"}});
        EXPECT_LT(seconds_since(start), 20.0);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.find("waiting"), std::string::npos) << r.out;
        if (*c.said) {
            EXPECT_NE(r.out.find(c.said + std::string("\n")), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("urnkeep: can't open the run lock "), std::string::npos) << r.err;
            EXPECT_NE(node.read("urnkeep.log").find(c.said), std::string::npos);
            EXPECT_FALSE(node.exists("netmail/urnkeep.tim"));
        } else {
            EXPECT_TRUE(node.exists("netmail/2.MSG")) << "the request was not answered";
        }
        c.check(node);
    }
}

// The default lock files follow the directories: one directory for both the netmail and the
// work files gives one file, locked once; a directory that does not exist has nothing to share,
// and the run goes on as without the lock (no netmail directory: no message, status 1; no work
// directory: no journal, so the request is left for a later run, which the log says, and the
// run ends with status 3).
TEST(RunLock, DefaultLockFilesFollowTheDirectories) {
    struct Case {
        const char* what;
        const char* netmail;
        const char* work;
        int status;
        bool answered;
    } cases[] = {
        {"netmail and work in one directory", "netmail", "netmail", 0, true},
        {"a work directory that does not exist", "netmail", "nowork", 3, false},
        {"a netmail directory that does not exist", "nomail", "work", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNode node;
        node.write_control("ADDRESS 2:280/1\nNETMAIL " + node.dos_dir(c.netmail) + "\nWORKDIR " +
                           node.dos_dir(c.work) + "\nLOG " + node.root() + "/urnkeep.log\n");
        node.put_message("1.MSG", help_request());
        RunResult r = node.run({"-scan"}, {{"URNKEEP_LOCK_WAIT", "0"}});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.find("run lock"), std::string::npos) << r.out;
        EXPECT_EQ(node.exists("netmail/2.MSG"), c.answered);
        if (std::string(c.work) == "nowork") {
            EXPECT_NE(node.read("urnkeep.log")
                          .find("can't create " + node.root() + "/nowork/" +
                                "urnkeep.jnl: requests are left for a later run"),
                      std::string::npos)
                << node.read("urnkeep.log");
            EXPECT_EQ(node.read("netmail/1.MSG"), help_request().bytes());
        }
    }
}

}  // namespace
}  // namespace urnkeep::test

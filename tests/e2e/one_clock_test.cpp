// Every time a run reads comes from its one clock, not from the clock that stamps the files:
// with the run's clock stopped, the batch of ballots does not end by the second, and a message
// that changed "a moment ago" by that clock is still being written, however far the disk's
// own clock has run. So runs started alike write alike, and a frozen clock freezes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/env.h"
#include "platform/memory_file_system.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

// The clock of a disk that stamps every change a minute later than the last, or, standing, the
// same moment each time.
class DiskClock : public platform::Clock {
  public:
    DiskClock(std::time_t t, bool racing) : t_(t), racing_(racing) {}
    std::time_t now() override { return racing_ ? t_ += 60 : t_; }
    double steady() override { return static_cast<double>(now()); }

  private:
    std::time_t t_;
    bool racing_;
};

struct Node {
    explicit Node(bool racing = true)
        : run_clock(utc_seconds(2026, 12, 24, 9)),
          disk_clock(utc_seconds(2026, 12, 24, 9), racing),
          disk(disk_clock),
          env{disk, run_clock} {
        for (const char* d : {"/node", "/node/netmail", "/node/work"}) disk.make_dir(d);
        disk.put_file("/node/urnkeep.ctl",
                      "ADDRESS 2:280/1\nNETMAIL \\node\\netmail\\\nWORKDIR \\node\\work\\\n"
                      "LOG \\node\\urnkeep.log\n"
                      "DEFINE ELECT1\n FROM 2000.01.01\n TO 2099.12.31\n CHOICES\nYES\nNO\nEND\n"
                      " VALID 2:all/all.all\nenddef\n");
    }
    void put(const std::string& name, const TestMessage& m, std::time_t mtime) {
        disk.put_file("/node/netmail/" + name, m.bytes());
        (void)disk.set_mtime("/node/netmail/" + name, mtime, false);
    }
    std::string scan() {
        testing::internal::CaptureStdout();
        run_main(env, {"urnkeep", "--config", "/node/urnkeep.ctl", "-scan"});
        testing::internal::GetCapturedStdout();
        return disk.file("/node/urnkeep.log").value_or("");
    }
    platform::ManualClock run_clock;
    DiskClock disk_clock;
    platform::MemoryFileSystem disk;
    platform::Env env;
};

TEST(OneClock, TheBatchEndsByTheRunsClockAloneWhateverTheDisksClockDoes) {
    ScopedEnv tz("TZ", "UTC0");
    // Two nodes alike but for the clock of their disks: one stands, one runs a minute at every
    // change. The run's clock stands on both, so the scans batch alike: as many syncs, the
    // same log.
    std::string logs[2];
    int syncs[2];
    for (int racing = 0; racing < 2; ++racing) {
        Node node(racing == 1);
        const std::time_t old = utc_seconds(2026, 12, 24, 8);
        node.put("1.MSG", request_message("First Voter", 5, "ELECT1", "YES !a"), old);
        node.put("2.MSG", request_message("Second Voter", 7, "ELECT1", "NO !b"), old);
        node.put("3.MSG", request_message("Help Seeker", 6, "%HELP", ""), old);
        const int before = node.disk.calls(platform::MemoryFileSystem::ANY_SYNC);
        logs[racing] = node.scan();
        syncs[racing] = node.disk.calls(platform::MemoryFileSystem::ANY_SYNC) - before;
    }
    EXPECT_EQ(syncs[1], syncs[0]) << "the batch ended by the disk's clock";
    EXPECT_EQ(logs[1], logs[0]);
}

TEST(OneClock, AMessageJustWrittenByTheRunsClockIsLeftForTheNextScan) {
    ScopedEnv tz("TZ", "UTC0");
    Node node;
    // The first piece of a ballot, written this very second by the run's clock, without the NUL
    // a tosser ends a message with; the disk's clock has run far ahead since.
    TestMessage m = request_message("Slow Writer", 5, "ELECT1", "YES !pw");
    m.body = "YES !p";
    node.put("1.MSG", m, node.run_clock.now());
    node.scan();
    std::optional<std::string> ledger = node.disk.file("/node/work/ELECT1.VOT");
    EXPECT_FALSE(ledger) << "a message still being written was answered: " << ledger.value_or("");
}

}  // namespace
}  // namespace urnkeep::test

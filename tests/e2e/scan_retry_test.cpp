// A scan on the disk in memory that meets single failures of the disk: a message that cannot be
// opened, one that cannot be read, one whose received mark cannot be written. None of them is
// handled, each failure is logged with the system's reason, and the next scan answers all three,
// once each. The failed mark takes its whole batch back, and the requests after it wait as well,
// so that no voter's later ballot is counted before the earlier one that waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/memory_node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

TEST(ScanRetry, AMessageTheDiskFailedOnceIsAnsweredByTheNextScan) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    std::vector<MemoryRequest> requests = put_requests(node);
    const std::string netmail = std::string(NODE_DIRS) + "netmail/";
    struct Failure {
        unsigned ops;
        const char* file;  // a ballot, a help request and a refused voter
        const char* logged;
    } failures[] = {
        {MemoryFileSystem::WRITE, "5.MSG", "can't mark /node/fs/netmail/5.MSG received."},
        {MemoryFileSystem::OPEN, "7.MSG", "can't open /node/fs/netmail/7.MSG, left for the"},
        {MemoryFileSystem::READ, "9.MSG", "can't read /node/fs/netmail/9.MSG, left for the"},
    };
    for (const Failure& f : failures)
        node.disk().add_fault({.ops = f.ops, .error = EIO, .path = netmail + f.file});

    node.run({"-scan"});
    // Work was left: the run says so with its status, and names each failure with its reason.
    EXPECT_EQ(node.status(), 3);
    for (const Failure& f : failures)
        EXPECT_NE(node.errors().find("urnkeep: " + netmail + f.file + ": Input/output error ("),
                  std::string::npos)
            << node.errors();
    MemoryCensus first = take_census(node, requests, false);
    EXPECT_TRUE(first.faults.empty()) << faults_text(first);
    // 5.MSG is in the first batch: with the requests after it, every request waits.
    EXPECT_EQ(first.left, static_cast<int>(requests.size()));
    EXPECT_EQ(first.marked_unanswered, 0);
    const std::string log = node.log();
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.file);
        size_t at = log.find(f.logged);
        EXPECT_NE(at, std::string::npos) << "no log line for " << f.file;
        // The system's reason follows on the next line.
        std::string reason = std::string(netmail) + f.file + ": Input/output error";
        if (at != std::string::npos) {
            EXPECT_NE(log.find(reason, at), std::string::npos) << log;
        }
    }

    node.run({"-scan"});
    EXPECT_EQ(node.status(), 0) << node.errors();
    MemoryCensus second = take_census(node, requests);
    EXPECT_TRUE(second.faults.empty()) << faults_text(second);
    EXPECT_EQ(second.left, 0);
    EXPECT_EQ(second.answered_twice, 0);
    EXPECT_EQ(second.marked_unanswered, 0);
}

}  // namespace
}  // namespace urnkeep::test

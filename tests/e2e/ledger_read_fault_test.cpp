// A ledger that cannot be read to its end is no ledger to count: a report of the part read would
// be a wrong tally, and posted once it could never be taken back. The run says why it made no
// report, and the next one, on a sound disk, counts and posts every ballot.
#include <gtest/gtest.h>

#include <string>

#include "e2e/memory_node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

TEST(LedgerReadFault, AReportIsOfTheWholeLedgerOrNone) {
    ScopedEnv tz("TZ", "UTC0");
    MemoryNode node;
    // More than one read of the ledger: 700 ballots of some 40 bytes.
    std::string ledger;
    for (int i = 0; i < 700; ++i)
        ledger += (i % 3 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) + " 2:300/" +
                  std::to_string(i + 1) + ".0 pw\r\n";
    const std::string work = std::string(NODE_DIRS) + "work/";
    node.disk().put_file(work + "PAST.VOT", ledger);
    node.disk().add_fault(
        {.ops = MemoryFileSystem::READ, .nth = 2, .error = EIO, .path = "PAST.VOT"});
    node.run({"-r", "PAST"});
    EXPECT_TRUE(report_packets(node).empty()) << "a report of part of the ledger was posted";
    EXPECT_EQ(node.disk().file(work + "PAST.RES"), std::nullopt);
    EXPECT_NE(node.log().find("PAST.VOT: Input/output error"), std::string::npos) << node.log();

    node.disk().clear_faults();
    node.run({"-r", "PAST"});
    EXPECT_EQ(report_packets(node), (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
    std::string res = node.disk().file(work + "PAST.RES").value_or("");
    EXPECT_NE(res.find("Total 466 ("), std::string::npos) << "the YES block counts 466";
    EXPECT_NE(res.find("Total 234 ("), std::string::npos) << "the NO block counts 234";
}

}  // namespace
}  // namespace urnkeep::test

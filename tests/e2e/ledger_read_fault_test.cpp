// A ledger that the disk fails to read. For -r, the reports of the ballots read before the
// failure would be a wrong result, and once posted it could never be mended: nothing is built,
// nothing is posted, the failure is named with its reason and the run ends with status 3. The
// next run, on a disk that reads again, builds and posts the whole count once. For -scan, whether
// a ballot's sender has voted is not known: the ballot waits for a later run, said the same way.
//
// How this can fail: a read error taken for the end of the ledger, so that the election is
// posted, once and for good, with the ballots before the error, or with none; or so that a
// voter whose line lies past the error is counted a second time.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/memory_node.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

TEST(LedgerReadFault, NoReportOfPartOfTheLedgerIsBuiltOrPosted) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const std::string ledger = std::string(NODE_DIRS) + "work/PAST.VOT";
    const std::string report = std::string(NODE_DIRS) + "work/PAST.RES";
    // The first read fails, or one after some lines were read: 700 ballots of some 40 bytes take
    // more than one read.
    struct Case {
        const char* what;
        int voters;
        int nth;  // the read that fails
        const char* yes_total;
        const char* no_total;
    } cases[] = {
        {"the first read", 60, 1, "Total 40 (", "Total 20 ("},
        {"the second read", 700, 2, "Total 466 (", "Total 234 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        std::string lines;
        for (int i = 0; i < c.voters; ++i)
            lines += (i % 3 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) +
                     " 2:300/" + std::to_string(i + 1) + ".0 pw\r\n";
        node.disk().put_file(ledger, lines);
        node.disk().add_fault(
            {.ops = MemoryFileSystem::READ, .nth = c.nth, .error = EIO, .path = ledger});

        node.run({"-r", "PAST"});
        EXPECT_EQ(node.status(), 3);
        EXPECT_EQ(node.errors(), "urnkeep: " + ledger + ": Input/output error\n");
        EXPECT_NE(node.log().find("PAST : ERROR, report not created"), std::string::npos)
            << node.log();
        EXPECT_EQ(node.disk().file(report), std::nullopt);
        EXPECT_TRUE(report_packets(node).empty()) << "a report of part of the ledger was posted";

        node.disk().clear_faults();
        node.run({"-r", "PAST"});
        EXPECT_EQ(node.status(), 0) << node.errors();
        // Every ballot is counted: the quorum report lists all of them, each block its own.
        EXPECT_NE(node.disk()
                      .file(std::string(NODE_DIRS) + "work/PAST.QUO")
                      .value_or("")
                      .find("=== Total " + std::to_string(c.voters) + "\r\n"),
                  std::string::npos);
        const std::string res = node.disk().file(report).value_or("");
        EXPECT_NE(res.find(c.yes_total), std::string::npos) << res;
        EXPECT_NE(res.find(c.no_total), std::string::npos) << res;
        EXPECT_EQ(report_packets(node),
                  (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
    }
}

TEST(LedgerReadFault, ABallotWaitsWhileTheLedgerCannotBeRead) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const std::string ledger = std::string(NODE_DIRS) + "work/ELECT1.VOT";
    // More than one read's worth of ballots, the voter who sends a second one last.
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "NO Voter_" + std::to_string(i) + " 2:300/" + std::to_string(i + 1) + ".0 pw\r\n";
    lines += "NO John_Smith 2:280/5.0 first\r\n";
    struct Case {
        const char* what;
        unsigned ops;
        int nth;
    } cases[] = {
        {"the ledger cannot be opened", MemoryFileSystem::OPEN, 1},
        {"its first read fails", MemoryFileSystem::READ, 1},
        {"a read after the first fails", MemoryFileSystem::READ, 2},
        {"a later read fails", MemoryFileSystem::READ, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        node.disk().put_file(ledger, lines);
        node.put_message("1.MSG", request_message("John Smith", 5, "ELECT1", "YES !pw").bytes());
        node.disk().add_fault({.ops = c.ops, .nth = c.nth, .error = EIO, .path = "ELECT1.VOT"});
        node.run({"-scan"});
        EXPECT_TRUE(node.disk().file(ledger) == lines) << "a voter was counted twice";
        EXPECT_EQ(node.status(), 3) << node.errors();
        EXPECT_NE(node.errors().find(ledger + ": Input/output error"), std::string::npos)
            << node.errors();

        node.disk().clear_faults();
        node.run({"-scan"});
        EXPECT_EQ(node.status(), 0) << node.errors();
        EXPECT_TRUE(node.disk().file(ledger) == lines);
        std::string reply = node.disk().file(std::string(NODE_DIRS) + "netmail/2.MSG").value_or("");
        EXPECT_NE(reply.find("you can't send two ballots!"), std::string::npos) << reply;
    }
}

}  // namespace
}  // namespace urnkeep::test

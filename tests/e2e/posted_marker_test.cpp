// Someone else's link, FIFO or directory where an election's posted marker belongs is no
// marker: the election is not taken for posted, the run says why it posts nothing, and once the
// name is free again the next run posts both reports, once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "e2e/memory_node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

TEST(PostedMarker, AStrangersFileAtItsNameIsNoMarker) {
    ScopedEnv tz("TZ", "UTC0");
    const std::string work = std::string(NODE_DIRS) + "work/";
    const std::string marker = work + "PAST.FLG";
    struct Case {
        const char* what;
        std::function<void(platform::MemoryFileSystem&)> put;
    } cases[] = {
        {"a link to a file", [&](auto& d) { d.make_symlink(marker, "/node/urnkeep.ctl"); }},
        {"a dangling link", [&](auto& d) { d.make_symlink(marker, "/nowhere"); }},
        {"a FIFO", [&](auto& d) { d.make_fifo(marker); }},
        {"a directory", [&](auto& d) { d.make_dir(marker); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        put_past_ledger(node);
        c.put(node.disk());
        node.run({"-r", "PAST"});
        EXPECT_TRUE(report_packets(node).empty());
        EXPECT_NE(node.log().find("can't create " + marker), std::string::npos) << node.log();
        ASSERT_TRUE(
            node.disk().rename(marker, "/node/away", platform::RenameMode::NO_REPLACE).ok());
        node.run({"-r", "PAST"});
        EXPECT_EQ(report_packets(node),
                  (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
    }
}

// A posting stopped after its marker lists the packets and before they have their names: the
// next run names them. When it cannot look at a packet, or read it, it does not take that for
// a packet named before: the marker keeps its list, the run says why and ends with status 3,
// and a run on a sound disk posts both reports, once.
TEST(PostedMarker, AStoppedPostingIsFinishedOnlyByARunThatCanLookAtItsPackets) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const std::string marker = std::string(NODE_DIRS) + "work/PAST.FLG";
    for (unsigned op : {platform::MemoryFileSystem::STAT, platform::MemoryFileSystem::READ}) {
        SCOPED_TRACE(op == platform::MemoryFileSystem::STAT ? "a look fails" : "a read fails");
        MemoryNode node;
        put_past_ledger(node);
        // Stopped as a kill stops it, just before the first packet is named.
        node.disk().cut_power_at(platform::MemoryFileSystem::RENAME, 1, "inbound/", true);
        node.run({"-r", "PAST"});
        ASSERT_FALSE(node.disk().powered());
        node.disk().boot();
        ASSERT_TRUE(report_packets(node).empty());
        ASSERT_NE(node.disk().file(marker).value_or(""), "");

        node.disk().add_fault({.ops = op, .error = EIO, .path = ".TMP", .lasting = true});
        node.run({"-r", "PAST"});
        EXPECT_EQ(node.status(), 3) << node.errors();
        EXPECT_NE(node.errors().find("Input/output error"), std::string::npos) << node.errors();
        EXPECT_TRUE(report_packets(node).empty());
        EXPECT_NE(node.disk().file(marker).value_or(""), "") << "the posting was taken for done";

        node.disk().clear_faults();
        node.run({"-r", "PAST"});
        EXPECT_EQ(node.status(), 0) << node.errors();
        EXPECT_EQ(report_packets(node),
                  (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
        EXPECT_EQ(node.disk().file(marker).value_or("x"), "");
    }
}

// A posting stopped between its marker's rename and the sync that makes the name durable (the
// disk fails for good from some call on, as a kill would stop the run there): the run that names
// its packets makes the marker's name durable first, so that a power failure after it cannot
// take the marker and leave the packets, which the next -r would post again.
TEST(PostedMarker, APostingFinishedAfterAStopSurvivesAPowerFailureOnce) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const std::string marker = std::string(NODE_DIRS) + "work/PAST.FLG";
    int stopped_there = 0;
    for (int nth = 1; nth < 400; ++nth) {
        MemoryNode node;
        put_past_ledger(node);
        node.disk().add_fault(
            {.ops = platform::MemoryFileSystem::ANY, .nth = nth, .error = EIO, .lasting = true});
        node.run({"-r", "PAST"});
        node.disk().clear_faults();
        // Only the stops that leave the marker named, with its name not yet on the disk.
        if (node.disk().file(marker).value_or("").empty() || node.disk().durable_file(marker))
            continue;
        ++stopped_there;
        SCOPED_TRACE("stopped at call " + std::to_string(nth));
        node.run({"-r", "PAST"});
        EXPECT_EQ(report_packets(node),
                  (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
        node.disk().cut_power();
        node.disk().boot();
        node.run({"-r", "PAST"});
        EXPECT_EQ(report_packets(node), (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}))
            << "posted again after the power failure";
    }
    EXPECT_GT(stopped_there, 0) << "no stop fell between the marker's rename and its sync";
}

}  // namespace
}  // namespace urnkeep::test

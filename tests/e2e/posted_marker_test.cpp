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

}  // namespace
}  // namespace urnkeep::test

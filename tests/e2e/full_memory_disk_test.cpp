// Full disk on the disk in memory, so that every machine runs what the small tmpfs of the
// full-disk tests needs root for: a scan and a posting whose disk fills somewhere in the middle
// (every byte counted, the log's too), or whose node directories refuse every write or every
// new name from some call on (the log elsewhere, with room). Whatever the point, nothing is left
// half written under a real name, no ballot is counted without its receipt, the failure is
// logged with the system's reason, and a later run with room answers (or posts) the rest, each
// once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ballot/ballot_batch.h"
#include "e2e/memory_node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

// Where the disk fills: with `room`, the files together may grow by that many bytes more
// (a write in place still fits, as on a real disk); else the `nth` call of `ops` on a path
// under `under` fails with ENOSPC, and every one after it, a write having first written
// `written` bytes.
struct Fill {
    std::optional<size_t> room{};
    unsigned ops = MemoryFileSystem::WRITE;
    int nth = 1;
    size_t written = 0;
    std::string under = std::string(NODE_DIRS) + "work/";
    std::string name() const {
        if (room) return "room for " + std::to_string(*room) + " bytes";
        return std::string(ops == MemoryFileSystem::WRITE ? "writes" : "new names") + " under " +
               under + " fail from call " + std::to_string(nth) + " on, after " +
               std::to_string(written) + " bytes";
    }
    // The log lies outside the node's directories: only a full disk takes it too.
    bool log_has_room() const { return !room; }
};

void fill(MemoryNode& node, const Fill& f) {
    MemoryFileSystem& disk = node.disk();
    if (f.room) {
        disk.set_capacity(disk.used_bytes() + *f.room);
        return;
    }
    disk.add_fault({.ops = f.ops,
                    .nth = f.nth,
                    .error = ENOSPC,
                    .path = f.under,
                    .lasting = true,
                    .written = f.written});
}

void make_room(MemoryNode& node) {
    node.disk().clear_faults();
    node.disk().set_capacity(std::nullopt);
}

std::vector<Fill> fills() {
    std::vector<Fill> out;
    for (size_t room : {0, 1, 100, 250, 700, 2000, 6000, 20000}) out.push_back({.room = room});
    const unsigned names = MemoryFileSystem::CREATE | MemoryFileSystem::RENAME;
    for (int nth : {1, 2, 3, 5, 8, 13, 34, 89, 233}) {
        // The ledger (or a report) cut short in the middle of a line.
        out.push_back({.nth = nth, .written = 7});
        out.push_back({.nth = nth});
        // A directory that can take no new name: replies, packets, temporary files.
        out.push_back({.ops = names, .nth = nth, .under = NODE_DIRS});
    }
    return out;
}

// What a run on the full disk tells the scheduler: status 3 and the reason on standard error
// when work was left (and whenever standard error names a failure), 0 and no failure there
// when all of it was done.
void expect_status_tells(const MemoryNode& node, bool work_left) {
    if (work_left) {
        EXPECT_EQ(node.status(), 3) << "work was left and the run said \"successful\"";
    }
    EXPECT_TRUE(node.status() == 0 || node.status() == 3) << node.errors();
    if (node.status() == 0) {
        // The requests marked Sent that the population holds are said, and are no failure.
        for (size_t at = 0; at < node.errors().size();) {
            size_t nl = node.errors().find('\n', at);
            std::string line = node.errors().substr(at, nl - at);
            EXPECT_NE(line.find("marked Sent passed over"), std::string::npos) << line;
            at = nl == std::string::npos ? node.errors().size() : nl + 1;
        }
    }
    if (node.status() == 3) {
        EXPECT_NE(node.errors().find("No space left on device"), std::string::npos)
            << "status 3 without the reason on standard error:\n"
            << node.errors();
    }
}

TEST(FullMemoryDisk, AScanLosesNothingAndALaterRunAnswersTheRest) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    for (const Fill& f : fills()) {
        SCOPED_TRACE(f.name());
        MemoryNode node;
        std::vector<MemoryRequest> requests = put_requests(node);
        fill(node, f);
        node.run({"-scan"});
        MemoryCensus full = take_census(node, requests, false);
        EXPECT_TRUE(full.faults.empty()) << "on the full disk:\n" << faults_text(full);
        EXPECT_EQ(full.incomplete_replies, 0) << "a reply was left cut short";
        EXPECT_EQ(full.answered_twice, 0);
        // Only a receipt that can be written lets its ballot be recorded; only names that
        // cannot be given to receipts already written (a batch of them) may leave recorded
        // ballots without their receipts until the next scan.
        EXPECT_LE(full.marked_unanswered,
                  f.ops == MemoryFileSystem::WRITE ? 0 : static_cast<int>(BATCH_BALLOTS));
        expect_status_tells(node, full.left + full.marked_unanswered > 0);
        if (f.room && *f.room == 0) {
            // No reply fits: nothing is marked, recorded or answered.
            EXPECT_EQ(full.left, static_cast<int>(requests.size()));
            EXPECT_EQ(node.disk().file(std::string(NODE_DIRS) + "work/ELECT1.VOT"), std::nullopt);
        }
        if (full.left > 0 && f.log_has_room()) {
            EXPECT_NE(node.log().find("No space left on device"), std::string::npos)
                << full.left << " requests were left and the log does not say why:\n"
                << node.log();
        }

        make_room(node);
        node.run({"-scan"});
        EXPECT_EQ(node.status(), 0) << node.errors();
        MemoryCensus later = take_census(node, requests);
        EXPECT_TRUE(later.faults.empty()) << "after a run with room:\n" << faults_text(later);
        EXPECT_EQ(later.answered_twice, 0);
        // The receipts that could not be named were kept, and the next scan named them.
        EXPECT_EQ(later.receipts_lost, 0) << "a voter was told \"already voted\" for want of room";
        EXPECT_EQ(later.marked_unanswered, 0);
        if (::testing::Test::HasFailure()) return;  // one broken point tells enough
    }
}

TEST(FullMemoryDisk, ReportsArePostedWholeAndOnce) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    std::string whole_res, whole_quo;
    {
        MemoryNode roomy;
        put_past_ledger(roomy);
        roomy.run({"-r", "PAST"});
        whole_res = roomy.disk().file(std::string(NODE_DIRS) + "work/PAST.RES").value_or("");
        whole_quo = roomy.disk().file(std::string(NODE_DIRS) + "work/PAST.QUO").value_or("");
        ASSERT_GT(whole_res.size(), 2000u);
        ASSERT_EQ(report_packets(roomy),
                  (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}));
    }
    for (const Fill& f : fills()) {
        SCOPED_TRACE(f.name());
        MemoryNode node;
        put_past_ledger(node);
        fill(node, f);
        node.run({"-r", "PAST"});
        auto reports_whole_or_absent = [&](const char* when) {
            for (const auto& [name, whole] :
                 {std::pair{"PAST.RES", whole_res}, {"PAST.QUO", whole_quo}}) {
                std::optional<std::string> got =
                    node.disk().file(std::string(NODE_DIRS) + "work/" + name);
                EXPECT_TRUE(!got || *got == whole) << when << ": " << name << " is not whole";
            }
        };
        reports_whole_or_absent("on the full disk");
        std::map<std::string, int> posted = report_packets(node);
        expect_status_tells(node, posted["results"] == 0);
        EXPECT_EQ(posted.count(""), 0u) << "a packet is no whole report";
        EXPECT_EQ(posted["results"], posted["quorum"]) << "one report went out without the other";
        EXPECT_LE(posted["results"], 1);
        if (posted["results"] == 0 && f.log_has_room()) {
            EXPECT_NE(node.log().find("No space left on device"), std::string::npos)
                << "a posting failed and the log does not say why:\n"
                << node.log();
        }

        make_room(node);
        node.run({"-r", "PAST"});
        EXPECT_EQ(node.status(), 0) << node.errors();
        reports_whole_or_absent("after a run with room");
        EXPECT_EQ(report_packets(node), (std::map<std::string, int>{{"quorum", 1}, {"results", 1}}))
            << "not posted once after a run with room";
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace urnkeep::test

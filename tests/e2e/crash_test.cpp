// Crash injection: a -scan over a few hundred requests (among them ballots that wait for
// confirmation, confirmations and wrong codes) is killed with SIGKILL at many moments,
// each time on a fresh node, and one more undisturbed -scan follows. Whatever the moment, the
// node must then hold every original message, each request answered exactly once with the
// right reply, every recorded ballot with exactly one receipt, no temporary reply left behind,
// and ledgers of whole lines that count each voter at most once and only voters who sent a
// ballot. The moments include those inside a batch: between its ledger lines and their sync,
// and between the receipts it names.
//
// How this can fail: a ledger line written in more than one piece, or appended before the
// message's journal entry is written, or counted again by the next run; a reply written in place
// under its message name and cut short; a temporary file named like a message and handled by the
// next scan; a message moved by copying and deleted before the copy is whole; a scan stamp renewed
// before the scan has handled its messages, so the next scan skips the ones the kill left; a
// request marked received whose reply the next run neither names nor takes back; a receipt
// named again by the next run, or named for a ballot whose line never reached the ledger.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>

#include "e2e/election_node.h"
#include "e2e/kill_runner.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

struct Variant {
    const char* name;
    Layout layout;
    bool other_device = false;  // the move directory lies on another file system
};

const Variant VARIANTS[] = {
    {"messages stay, scan stamp", {false, false, false, true, "", "urnkeep.log"}},
    {"MOVE, no stamp", {true, false, false, false, "", "urnkeep.log"}},
    {"KILL, scan stamp", {false, true, false, true, "", "urnkeep.log"}},
    {"election MOVE and MOVE, scan stamp", {true, false, true, true, "", "urnkeep.log"}},
    {"MOVE to another file system, scan stamp",
     {true, false, false, true, "", "urnkeep.log"},
     true},
};

// Kills per variant, spread evenly over the run, and a run of consecutive kills that covers
// every change of the messages handled at that point.
constexpr int SPREAD_KILLS = 10;
constexpr int DENSE_KILLS = 24;
// Changes after a batch's first ledger write that cover its sync and all its receipts.
constexpr long BATCH_CHANGES = 120;

TEST(CrashInjection, KilledScansLoseNothingAndAnswerEachRequestOnce) {
    if (!tracing_available()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine does not let a test trace its child "
                        "(ptrace), so the crash moments cannot be chosen";
    }
    // The nodes go on a memory file system when there is one: every reply and every mark is
    // synced to disk, and a disk's syncs would make the test take minutes.
    ScopedEnv tmpdir("TMPDIR", memory_disk_tmpdir());
    int iterations = 0;
    std::set<std::string> leftovers;
    for (size_t vi = 0; vi < std::size(VARIANTS); ++vi) {
        const Variant& v = VARIANTS[vi];
        long total = 0;
        std::vector<std::string> batch_window;
        {
            TestNode node;
            std::optional<OtherDevice> other;
            if (v.other_device) other.emplace(node);
            if (v.other_device && !other->ok()) {
                std::printf("crash injection: no second file system, \"%s\" left out\n", v.name);
                continue;
            }
            Population p = build_election_node(node, v.layout);
            TracedRun whole = run_traced(node, {"-scan"}, {}, 0);
            ASSERT_FALSE(whole.killed);
            ASSERT_EQ(whole.status, 0) << v.name;
            Census c = take_census(node, p);
            ASSERT_TRUE(c.faults.empty() && c.marked_unanswered.empty() &&
                        c.unmarked_unanswered.empty())
                << v.name << ", undisturbed run:\n"
                << census_text(c);
            total = whole.changes;
            batch_window = whole.all_changes;
            ASSERT_GT(total, 300) << "a scan of 300 requests made too few changes to be true";
        }

        std::vector<long> kills;
        // Every moment of one batch: from its first ledger line's write through its sync and
        // the naming of its receipts, to the first ballot of the next batch.
        if (vi == 0) {
            long first = -1;
            for (size_t i = 0; i < batch_window.size() && first < 0; ++i)
                if (batch_window[i].find(".VOT") != std::string::npos)
                    first = static_cast<long>(i) + 1;
            ASSERT_GT(first, 0) << "the undisturbed run wrote no ledger";
            for (long k = first - 2; k < first + BATCH_CHANGES; ++k) kills.push_back(k);
        }
        for (int j = 0; j < SPREAD_KILLS; ++j)
            kills.push_back(1 + (static_cast<long>(2 * j + 1) * total) / (2 * SPREAD_KILLS) +
                            static_cast<long>(vi) * 3);
        if (vi == 0)
            for (int j = 0; j < DENSE_KILLS; ++j) kills.push_back(total / 3 + j);

        for (long k : kills) {
            if (k > total) continue;
            ++iterations;
            TestNode node;
            std::optional<OtherDevice> other;
            if (v.other_device) other.emplace(node);
            Population p = build_election_node(node, v.layout);
            TracedRun t = run_traced(node, {"-scan"}, {}, k);
            std::string where = std::string(v.name) + ", killed before change " +
                                std::to_string(k) + " of " + std::to_string(total) + " (" +
                                t.killed_at + ")";
            SCOPED_TRACE(where);
            ASSERT_TRUE(t.killed);
            Census after_kill = take_census(node, p);
            EXPECT_TRUE(after_kill.faults.empty()) << "right after the kill:\n"
                                                   << census_text(after_kill);
            // Only a batch is marked before its replies are named: at most 32 requests.
            EXPECT_LE(after_kill.marked_unanswered.size(), 32u)
                << "more than a batch of messages is marked but unanswered:\n"
                << census_text(after_kill);

            RunResult again = node.run({"-scan"});
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            Census c = take_census(node, p);
            EXPECT_TRUE(c.faults.empty()) << "after the next scan:\n" << census_text(c);
            EXPECT_TRUE(c.unmarked_unanswered.empty())
                << "messages the kill left were never answered:\n"
                << census_text(c);
            EXPECT_TRUE(c.marked_unanswered.empty())
                << "the next run left requests marked without a reply:\n"
                << census_text(c);
            EXPECT_TRUE(c.recorded_unanswered.empty())
                << "ballots are recorded without a receipt:\n"
                << census_text(c);
            EXPECT_TRUE(c.pending_unanswered.empty())
                << "ballots wait for confirmation without their confirmation requests:\n"
                << census_text(c);
            EXPECT_TRUE(c.copies_left.empty())
                << "an original stays beside the copy that a move made of it:\n"
                << census_text(c);
            EXPECT_TRUE(c.undisposed.empty())
                << "answered requests stay although the node moves or deletes them:\n"
                << census_text(c);
            for (const auto& f : c.other_files)
                EXPECT_EQ(f.find("netmail/urnkeep.r"), std::string::npos)
                    << "a reply's temporary file is left behind:\n"
                    << census_text(c);
            EXPECT_FALSE(node.exists("work/urnkeep.jnl")) << "the journal is left behind";
            leftovers.insert(c.other_files.begin(), c.other_files.end());
            if (::testing::Test::HasFailure()) return;  // one broken moment tells enough
        }
    }
    std::string names;
    for (const auto& l : leftovers) names += " " + l;
    std::printf("crash injection: %d kills; files a kill left in netmail/:%s\n", iterations,
                names.empty() ? " none" : names.c_str());
}

}  // namespace
}  // namespace urnkeep::test

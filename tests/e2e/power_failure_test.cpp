// Power failures: a scan of a few hundred requests, and a posting, run in this process on a disk
// kept in memory that loses power at each of the run's syncs in turn, and once just after the
// run. After each, the disk keeps only what was synced (file contents to their last sync,
// directory entries to their directory's last sync); a second run goes over what survived, and
// a census checks the promises that a power failure must not break:
//
// - every receipt that survived has its ballot in the surviving ledger;
// - no ballot is counted twice, and a voter has at most one accepted ballot (the first one);
// - every request is answered, and a second reply is only one of the same kind (or "already
//   voted" for a ballot that was recorded); none is left marked without a reply;
// - each report is posted whole or not at all, and at most once.
//
// What the census also counts, since the README tells a sysop what to expect: replies left
// empty or cut short, requests answered twice, receipts replaced by "already voted", and
// reports that were never posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/memory_node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

// The sync points of an undisturbed run, counted on a node of its own.
template <class Setup, class Run>
int sync_points(Setup setup, Run run, bool work_apart = false) {
    MemoryNode node(work_apart);
    setup(node);
    int before = node.disk().calls(MemoryFileSystem::ANY_SYNC);
    run(node);
    return node.disk().calls(MemoryFileSystem::ANY_SYNC) - before;
}

// One power failure: at the k-th sync of `run` (just after the run when k is past its
// `points` syncs), on a disk that keeps only what was forced or, with `write_back`, all but
// what that sync was to force; then the disk boots and `run` goes again.
template <class Run>
void fail_power_and_rerun(MemoryNode& node, int k, int points, bool write_back, Run run) {
    if (k <= points) node.disk().cut_power_at(MemoryFileSystem::ANY_SYNC, k, "", write_back);
    run(node);
    ASSERT_FALSE(node.disk().powered() && k <= points) << "the run made fewer syncs";
    if (write_back && node.disk().powered()) node.disk().write_back();
    node.disk().cut_power();
    node.disk().boot();
    run(node);
}

std::string moment(int k, int points, bool write_back) {
    return "power lost at sync " + std::to_string(k) + " of " + std::to_string(points) +
           (write_back ? ", the rest written out" : ", only what was forced kept");
}

// A scan cut at each of its syncs in turn. With `work_apart` the work directory is a file system
// of its own: a sync of the netmail directory's file system does not force the journal and the
// ledgers there, which must be forced on their own before the marks and the receipts' names.
void scans_survive_power_failures(bool work_apart) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    std::vector<MemoryRequest> requests;
    auto setup = [&](MemoryNode& node) { requests = put_requests(node); };
    auto scan = [](MemoryNode& node) { node.run({"-scan"}); };
    const int points = sync_points(setup, scan, work_apart);
    // However the ledger is forced (a sync a ballot, or one a batch), a scan of 150 ballots
    // makes a few syncs at least.
    ASSERT_GE(points, 4) << "a scan of 150 ballots made too few syncs to be true";

    MemoryCensus totals[2];  // only what was forced kept; the rest written out
    std::set<std::string> leftovers;
    // The power goes at each sync in turn, and once more after the run's last call; on a disk
    // that kept only what was forced, and on one whose kernel had written out everything but
    // what that sync was to force (where every reply and mark of the run survives, and a
    // receipt named before its ballot was forced would be found without it).
    for (int step = 0; step < 2 * (points + 1); ++step) {
        const int k = step % (points + 1) + 1;
        const bool write_back = step > points;
        SCOPED_TRACE(moment(k, points, write_back));
        MemoryNode node(work_apart);
        setup(node);
        fail_power_and_rerun(node, k, points, write_back, scan);
        if (::testing::Test::HasFatalFailure()) return;
        MemoryCensus c = take_census(node, requests);
        ASSERT_TRUE(c.faults.empty()) << faults_text(c);
        // A mark reaches the disk only after its journal entry: the next scan answers it.
        EXPECT_EQ(c.marked_unanswered, 0);
        totals[write_back].incomplete_replies += c.incomplete_replies;
        totals[write_back].answered_twice += c.answered_twice;
        totals[write_back].receipts_lost += c.receipts_lost;
        totals[write_back].marked_unanswered += c.marked_unanswered;
        leftovers.insert(c.leftovers.begin(), c.leftovers.end());
    }
    for (int w = 0; w < 2; ++w) {
        const MemoryCensus& t = totals[w];
        std::printf(
            "power failures in a scan%s, %s: %d cuts; replies left empty or cut short %d, "
            "requests answered twice %d, receipts replaced by \"already voted\" %d, requests "
            "marked and not answered %d\n",
            work_apart ? " (work directory apart)" : "",
            w ? "the rest written out" : "only what was forced kept", points + 1,
            t.incomplete_replies, t.answered_twice, t.receipts_lost, t.marked_unanswered);
    }
    std::printf("power failures in a scan: other files left in netmail/: %zu\n", leftovers.size());
}

TEST(PowerFailure, ScansKeepEveryReceiptsBallotCountNoneTwiceAndAnswerEveryRequest) {
    scans_survive_power_failures(false);
}

TEST(PowerFailure, ScansWithTheWorkDirectoryOnAnotherFileSystemKeepTheSamePromises) {
    scans_survive_power_failures(true);
}

TEST(PowerFailure, PostingsAreWholeOrAbsentAndMadeAtMostOnce) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    auto setup = [](MemoryNode& node) { put_past_ledger(node); };
    auto post = [](MemoryNode& node) { node.run({"-r", "PAST"}); };
    const int points = sync_points(setup, post);
    ASSERT_GT(points, 2);

    int posted[2] = {0, 0}, never[2] = {0, 0};
    for (int step = 0; step < 2 * (points + 1); ++step) {
        const int k = step % (points + 1) + 1;
        const bool write_back = step > points;
        SCOPED_TRACE(moment(k, points, write_back));
        MemoryNode node;
        setup(node);
        fail_power_and_rerun(node, k, points, write_back, post);
        if (::testing::Test::HasFatalFailure()) return;
        std::map<std::string, int> packets = report_packets(node);
        EXPECT_EQ(packets.count(""), 0u) << "a packet is no whole report";
        EXPECT_LE(packets["results"], 1) << "the results were posted twice";
        EXPECT_LE(packets["quorum"], 1) << "the quorum report was posted twice";
        EXPECT_EQ(packets["results"], packets["quorum"]) << "one report went out without the other";
        (packets["results"] ? posted : never)[write_back]++;
    }
    // The marker, holding the list of the packets, reaches the disk only after the packets and
    // their temporary names have: a power failure before that leaves the election to be posted
    // again, and one after it leaves the next run the packets to name. Never marked and not
    // posted.
    EXPECT_EQ(never[0], 0) << "the election was marked posted and its packets lost";
    EXPECT_EQ(never[1], 0) << "the election was marked posted and its packets lost";
    std::printf(
        "power failures in a posting: %d cuts each; only what was forced kept: posted %d, "
        "never posted %d; the rest written out: posted %d, never posted %d\n",
        points + 1, posted[0], never[0], posted[1], never[1]);
}

// The kernel writes out what it likes in the order it likes: a power failure may keep a
// request's mark and lose its reply's name, or keep the name and lose what the reply said. At
// each call of a scan from its journal's sync on, the power goes after the kernel wrote out
// everything but the netmail directory, or everything but the reply files; the next scan must
// answer every request once.
TEST(PowerFailure, AMarkKeptAndAReplyLostAreAnsweredAgain) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const unsigned calls = MemoryFileSystem::RENAME | MemoryFileSystem::REMOVE |
                           MemoryFileSystem::SYNC | MemoryFileSystem::SYNC_DIR |
                           MemoryFileSystem::WRITE | MemoryFileSystem::TRUNCATE;
    int points = 0;
    {
        MemoryNode node;
        put_requests(node);
        int before = node.disk().calls(calls);
        node.run({"-scan"});
        points = node.disk().calls(calls) - before;
    }
    ASSERT_GT(points, 10);
    const std::string netmail = std::string(NODE_DIRS) + "netmail";
    for (int k = 1; k <= points; k += std::max(1, points / 40)) {
        for (bool keep_names : {false, true}) {
            SCOPED_TRACE("power lost at call " + std::to_string(k) +
                         (keep_names ? ", the replies' contents not written out"
                                     : ", the netmail directory not written out"));
            MemoryNode node;
            std::vector<MemoryRequest> requests = put_requests(node);
            MemoryFileSystem& disk = node.disk();
            disk.cut_power_at(calls, k);
            node.run({"-scan"});
            ASSERT_FALSE(disk.powered());
            const uint64_t dir = disk.look(netmail)->inode;
            std::set<uint64_t> replies;
            for (const std::string& name : disk.names(netmail)) {
                std::optional<std::string> b = disk.file(netmail + "/" + name);
                if (b && b->rfind("urnkeep v1.23", 0) == 0)
                    replies.insert(disk.look(netmail + "/" + name)->inode);
            }
            disk.write_back_some(
                [&](uint64_t inode) { return keep_names ? !replies.count(inode) : inode != dir; });
            disk.boot();
            node.run({"-scan"});
            MemoryCensus c = take_census(node, requests);
            ASSERT_TRUE(c.faults.empty()) << faults_text(c) << node.log();
            EXPECT_EQ(c.marked_unanswered, 0) << "a request marked received and never answered";
            EXPECT_EQ(c.incomplete_replies, 0) << "a reply left empty under its name";
        }
    }
}

// The power goes as the first reply is to be named, with all else written out: the journal names
// the number each reply is to take. Before the next scan a tosser that takes no lock creates a
// message at the first of those numbers, empty until it writes it: it is not the robot's, and
// stays, and every request is answered all the same.
TEST(PowerFailure, AnEmptyMessageWhereAReplyWasToGoIsLeftToItsWriter) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    std::vector<MemoryRequest> requests = put_requests(node);
    MemoryFileSystem& disk = node.disk();
    disk.cut_power_at(MemoryFileSystem::RENAME, 1, "/netmail/urnkeep.r", true);
    node.run({"-scan"});
    ASSERT_FALSE(disk.powered());
    disk.boot();
    const std::string netmail = std::string(NODE_DIRS) + "netmail/";
    long highest = 0;
    for (const std::string& name : disk.names(netmail)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".MSG") == 0)
            highest = std::max(highest, std::stol(name));
    }
    const std::string theirs = netmail + std::to_string(highest + 1) + ".MSG";
    disk.put_file(theirs, "");
    node.run({"-scan"});
    EXPECT_EQ(disk.file(theirs), std::optional<std::string>("")) << node.log();
    MemoryCensus c = take_census(node, requests);
    EXPECT_TRUE(c.faults.empty()) << faults_text(c);
    EXPECT_EQ(c.marked_unanswered, 0);
}

}  // namespace
}  // namespace urnkeep::test

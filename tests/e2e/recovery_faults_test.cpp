// Faults that no hand-made crash scenario reaches, on the disk in memory: a run stopped (the
// power cut at a call with everything written kept, which is what a kill leaves) whose recovery
// then meets one failing call; a power failure that takes the journal's last writes and keeps
// the marks; and MSGID serial files that are lost, damaged, at the top of their range, cannot
// be replaced or fail to sync once. Whatever happens, no request stays marked received without
// its reply once the node runs again without the fault, and no MSGID serial ever comes twice.
//
// How this can fail: a recovery that removes the journal when a call fails, or that treats a
// request it could not open as gone; a journal that is not on the disk before the marks; a
// serial file whose loss or damage lets the serials start again from the clock, that wraps
// past ffffffff, or whose failed write still lets the run use the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ballot/reply_journal.h"
#include "e2e/memory_node.h"
#include "platform/dir_search.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

const std::string NETMAIL = std::string(NODE_DIRS) + "netmail/";
const std::string WORK = std::string(NODE_DIRS) + "work/";
const std::string INBOUND = std::string(NODE_DIRS) + "inbound/";
const std::string JOURNAL = WORK + "urnkeep.jnl";

// A scan stopped just before its `nth` reply is named, as a kill leaves it.
void stop_scan_before_reply(MemoryNode& node, int nth) {
    node.disk().cut_power_at(MemoryFileSystem::RENAME, nth, "netmail/urnkeep.r", true);
    node.run({"-scan"});
    ASSERT_FALSE(node.disk().powered()) << "the scan named fewer replies";
    node.disk().boot();
}

bool marked(MemoryNode& node, const std::string& name) {
    std::string bytes = node.disk().file(NETMAIL + name).value_or("");
    return bytes.size() >= 190 && (static_cast<uint8_t>(bytes[186]) & 0x04);
}

TEST(RecoveryFaults, AFailingCallInTheRecoveryKeepsTheJournalForTheNextRun) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    struct Case {
        const char* what;
        unsigned ops;
        bool on_request;        // the fault is on a marked request that is no ballot
        const char* path;       // else on this
        bool on_named = false;  // or on the reply that the stopped run named first
    } cases[] = {
        {"the journal cannot be opened", MemoryFileSystem::OPEN, false, "urnkeep.jnl"},
        {"a request cannot be opened", MemoryFileSystem::OPEN, true, ""},
        {"a request cannot be read", MemoryFileSystem::READ, true, ""},
        {"a mark cannot be taken off", MemoryFileSystem::WRITE, true, ""},
        {"a reply under its message name cannot be opened", MemoryFileSystem::OPEN, false, "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        std::vector<MemoryRequest> requests = put_requests(node);
        stop_scan_before_reply(node, c.on_named ? 2 : 1);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(node.disk().file(JOURNAL));
        std::string path = c.path;
        if (c.on_named) {
            for (const JournalEntry& e :
                 read_journal_text(node.disk().file(JOURNAL).value_or("")).entries)
                if (!e.name.empty() && node.disk().file(e.name) && !node.disk().file(e.temp))
                    path = e.name.substr(std::string(NODE_DIRS).size());
            ASSERT_FALSE(path.empty()) << "the stopped run named no reply";
        }
        if (c.on_request) {
            for (const MemoryRequest& r : requests)
                if (r.expect != "RECEIPT" && marked(node, r.file)) {
                    path = "netmail/" + r.file;
                    break;
                }
            ASSERT_FALSE(path.empty()) << "no request but ballots was marked";
        }
        if (c.ops == MemoryFileSystem::WRITE) {
            // The stopped run's decision stands where its reply is whole: this one's is cut
            // short, as a power failure leaves it, so that the request is judged again and its
            // mark must come off.
            std::string reply;
            for (const JournalEntry& e :
                 read_journal_text(node.disk().file(JOURNAL).value_or("")).entries)
                if (e.message == NODE_DIRS + path) reply = e.temp;
            ASSERT_TRUE(node.disk().file(reply)) << "no reply waits for " << path;
            node.disk().put_file(reply, node.disk().file(reply)->substr(0, 100));
        }
        node.disk().add_fault({.ops = c.ops, .nth = 1, .error = EIO, .path = path});
        node.run({"-scan"});
        const std::string log = node.log();
        EXPECT_NE(log.find("the stopped run's work is not finished"), std::string::npos) << log;
        EXPECT_NE(log.find("Input/output error"), std::string::npos) << log;
        EXPECT_TRUE(node.disk().file(JOURNAL)) << "the journal went with its work unfinished";

        node.disk().clear_faults();
        node.run({"-scan"});
        MemoryCensus census = take_census(node, requests);
        EXPECT_TRUE(census.faults.empty()) << faults_text(census);
        EXPECT_EQ(census.marked_unanswered, 0) << "requests stay marked without their replies";
        EXPECT_EQ(census.receipts_lost, 0);
        EXPECT_FALSE(node.disk().file(JOURNAL));
        if (::testing::Test::HasFailure()) return;
    }
}

// A scan stopped once its replies had their names, before its journal went: the recovery looks
// at each reply under its name. A reply it cannot open or read there is not taken for one that
// is missing: the journal stays, and no request is answered a second time.
TEST(RecoveryFaults, AReplyThatCannotBeReadUnderItsNameIsNotAnsweredAgain) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    for (unsigned ops : {MemoryFileSystem::READ, MemoryFileSystem::OPEN}) {
        SCOPED_TRACE(ops == MemoryFileSystem::OPEN ? "it cannot be opened" : "it cannot be read");
        MemoryNode node;
        std::vector<MemoryRequest> requests = put_requests(node);
        node.disk().cut_power_at(MemoryFileSystem::REMOVE, 1, "work/urnkeep.jnl", true);
        node.run({"-scan"});
        ASSERT_FALSE(node.disk().powered()) << "the scan never removed its journal";
        node.disk().boot();
        ASSERT_TRUE(node.disk().file(JOURNAL));
        // The last reply named: the journal names it.
        long last = 0;
        for (const std::string& name : node.disk().names(NETMAIL))
            if (platform::wildcard_match("*.MSG", name)) last = std::max(last, std::stol(name));
        const std::string reply = "netmail/" + std::to_string(last) + ".MSG";
        ASSERT_EQ(node.disk().file(NETMAIL + reply.substr(8)).value_or("").rfind("urnkeep", 0), 0u);

        node.disk().add_fault({.ops = ops, .error = EIO, .path = reply, .lasting = true});
        node.run({"-scan"});
        EXPECT_NE(node.log().find("the stopped run's work is not finished"), std::string::npos)
            << node.log();
        EXPECT_TRUE(node.disk().file(JOURNAL)) << "the journal went with its work unfinished";

        node.disk().clear_faults();
        node.run({"-scan"});
        MemoryCensus census = take_census(node, requests);
        EXPECT_TRUE(census.faults.empty()) << faults_text(census);
        EXPECT_EQ(census.answered_twice, 0);
        EXPECT_EQ(census.marked_unanswered, 0);
        EXPECT_FALSE(node.disk().file(JOURNAL));
    }
}

// The kernel had written out the marks of the requests in hand but not the journal's last
// writes: the journal comes back as it was last forced, cut short or empty. Each request is
// answered by the next scan all the same, also where the journal lies on a file system of its
// own, which the sync of the netmail directory's does not force.
TEST(RecoveryFaults, AJournalCutByAPowerFailureLeavesNoRequestMarkedForEver) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    for (int at = 0; at < 8; ++at) {
        const int nth = std::array{1, 2, 17, 40}[at % 4];
        const bool work_apart = at >= 4;
        SCOPED_TRACE("power lost before reply " + std::to_string(nth) + " was named" +
                     (work_apart ? ", the work directory on a file system of its own" : ""));
        MemoryNode node(work_apart);
        std::vector<MemoryRequest> requests = put_requests(node);
        node.disk().cut_power_at(MemoryFileSystem::RENAME, nth, "netmail/urnkeep.r", true, JOURNAL);
        node.run({"-scan"});
        ASSERT_FALSE(node.disk().powered());
        node.disk().boot();
        node.run({"-scan"});
        MemoryCensus census = take_census(node, requests);
        EXPECT_TRUE(census.faults.empty()) << faults_text(census);
        EXPECT_EQ(census.marked_unanswered, 0) << "requests stay marked without their replies";
        if (::testing::Test::HasFailure()) return;
    }
}

// Help requests from as many senders, as netmail/<first>.MSG on.
void put_help_requests(MemoryNode& node, int first, int count) {
    for (int i = 0; i < count; ++i) {
        TestMessage m = request_message("Asker " + std::to_string(first + i),
                                        static_cast<int16_t>(1 + (first + i) % 1000), "%HELP", "");
        m.orig_net = static_cast<int16_t>(500 + (first + i) / 1000);
        node.put_message(std::to_string(first + i) + ".MSG", m.bytes());
    }
}

// A move into a directory on another file system whose copy got its name while the original
// could not be removed (one failed call): the journal that notes the copy stays, and the next
// scan removes the original. The message is never left in both places.
TEST(RecoveryFaults, AMovedMessageWhoseOriginalCannotBeRemovedLeavesTheNetmailDirectory) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    node.disk().make_dir("/node/moved", true);
    std::string ctl = node.disk().file("/node/urnkeep.ctl").value_or("");
    ctl.insert(ctl.find("LOG "), "MOVE \\node\\moved\\\n");
    node.disk().put_file("/node/urnkeep.ctl", ctl);
    put_help_requests(node, 1, 3);
    node.disk().add_fault({.ops = MemoryFileSystem::REMOVE, .error = EIO, .path = "netmail/2.MSG"});
    node.run({"-scan"});
    EXPECT_TRUE(node.disk().file(NETMAIL + "2.MSG"));
    EXPECT_TRUE(node.disk().file(JOURNAL)) << "the journal went with the original still there";

    node.run({"-scan"});
    EXPECT_EQ(node.status(), 0) << node.errors();
    std::vector<std::string> left;
    for (const std::string& name : node.disk().names(NETMAIL))
        if (name == "1.MSG" || name == "2.MSG" || name == "3.MSG") left.push_back(name);
    EXPECT_TRUE(left.empty()) << left.front() << " is still in the netmail directory";
    EXPECT_EQ(node.disk().names("/node/moved"),
              (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    EXPECT_FALSE(node.disk().file(JOURNAL));
}

// A batch whose pending store cannot be written is taken back, and the ledger line it wrote
// before cannot be cut off again (a failing disk): that ballot is on the disk and counts, so
// its request is not taken back: it keeps its mark and its receipt, which the next scan names.
// Its voter is never told that it voted already.
TEST(RecoveryFaults, ABallotLineThatCannotBeCutBackGetsItsReceipt) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    node.put_message("1.MSG", request_message("John Smith", 5, "ELECT1", "YES !pw").bytes());
    node.put_message("2.MSG", request_message("Jane Doe", 6, "CONF", "NO !pw").bytes());
    node.disk().add_fault(
        {.ops = MemoryFileSystem::WRITE, .error = EIO, .path = "CONF.PND", .lasting = true});
    node.disk().add_fault(
        {.ops = MemoryFileSystem::TRUNCATE, .error = EIO, .path = "ELECT1.VOT", .lasting = true});
    node.run({"-scan"});
    node.disk().clear_faults();
    node.run({"-scan"});
    EXPECT_EQ(node.disk().file(WORK + "ELECT1.VOT"), "YES John_Smith 2:280/5.0 pw\r\n");
    int receipts = 0;
    for (const std::string& name : node.disk().names(NETMAIL)) {
        std::string b = node.disk().file(NETMAIL + name).value_or("");
        if (b.size() < 190 || b.compare(36, 10, "John Smith") != 0) continue;
        EXPECT_EQ(b.find("you can't send two ballots!"), std::string::npos) << name;
        receipts += b.find("your ballot was received and processed") != std::string::npos;
    }
    EXPECT_EQ(receipts, 1);
    EXPECT_FALSE(node.disk().file(JOURNAL));
}

// Every MSGID serial the node's replies and packets carry, with how often.
std::map<std::string, int> serials(MemoryNode& node) {
    std::map<std::string, int> out;
    for (const std::string& dir : {NETMAIL, INBOUND}) {
        for (const std::string& name : node.disk().names(dir)) {
            if (!platform::wildcard_match("*.MSG", name) &&
                !platform::wildcard_match("*.PKT", name))
                continue;
            std::string bytes = node.disk().file(dir + name).value_or("");
            for (size_t at = 0; (at = bytes.find("\x01MSGID: ", at)) != std::string::npos;) {
                size_t end = bytes.find('\r', at);
                std::string line = bytes.substr(at, end - at);
                ++out[line.substr(line.rfind(' ') + 1)];
                at = end;
            }
        }
    }
    return out;
}

// The scan stamp taken away, so that the next scan looks at every message not marked received
// (the requests put since are older than the stamp).
void forget_stamp(MemoryNode& node) {
    (void)node.disk().remove(NETMAIL + "urnkeep.tim");
}

std::string repeated(const std::map<std::string, int>& s) {
    std::string out;
    for (const auto& [serial, n] : s)
        if (n > 1) out += " " + serial;
    return out;
}

// What a run finds of the serial files, or a write of them that fails: whatever it is, no
// serial comes twice, in the same second or later.
TEST(MsgidSerialFaults, NoSerialComesTwice) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    const std::string file = WORK + "urnkeep.msgid";
    struct Case {
        const char* what;
        void (*between)(MemoryNode&, const std::string& file);  // after the first run
        bool same_second;
    } cases[] = {
        {"the serial file removed",
         [](MemoryNode& n, const std::string& f) { (void)n.disk().remove(f); }, true},
        {"the serial file emptied",
         [](MemoryNode& n, const std::string& f) { n.disk().put_file(f, ""); }, true},
        {"the serial file overwritten with garbage",
         [](MemoryNode& n, const std::string& f) { n.disk().put_file(f, "\x89PNG\r\n\x1a\n"); },
         true},
        {"a later run, nothing amiss", [](MemoryNode&, const std::string&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        put_help_requests(node, 1, 30);
        const std::time_t first = node.clock().now();
        node.run({"-scan"});
        ASSERT_EQ(serials(node).size(), 30u);
        c.between(node, file);
        if (c.same_second) node.clock().set(first);
        put_help_requests(node, 100, 30);
        forget_stamp(node);
        node.run({"-scan"});
        std::map<std::string, int> s = serials(node);
        EXPECT_EQ(repeated(s), "");
        EXPECT_EQ(s.size(), 60u) << node.log();
    }
}

TEST(MsgidSerialFaults, SerialsNearTheTopNeverWrap) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    MemoryNode node;
    for (const char* name : {"urnkeep.msgid", "urnkeep.msgid2"})
        node.disk().put_file(WORK + name, "fffffff0\r\n");
    put_help_requests(node, 1, 30);
    node.run({"-scan"});
    put_help_requests(node, 100, 30);
    forget_stamp(node);
    node.run({"-scan"});
    std::map<std::string, int> s = serials(node);
    EXPECT_EQ(repeated(s), "");
    EXPECT_EQ(s.size(), 15u);  // fffffff1 to ffffffff
    for (const auto& [serial, n] : s)
        EXPECT_GT(std::stoul(serial, nullptr, 16), 0xfffffff0ul) << "the serials wrapped";
    EXPECT_NE(node.log().find("the last MSGID serial"), std::string::npos) << node.log();
}

// A write of the serial files that fails, for two runs or once, after a large run has taken the
// serials ahead of the clock: the run uses no serial that the files do not hold, and no later
// run repeats one.
TEST(MsgidSerialFaults, AFailedWriteOfTheSerialFileLetsNoSerialRepeat) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    struct Case {
        const char* what;
        MemoryFileSystem::Fault fault;
        int runs_with_it;
    } cases[] = {
        {"it cannot be replaced",
         {.ops = MemoryFileSystem::RENAME,
          .error = EACCES,
          .path = "work/urnkeep.msgid",
          .lasting = true},
         2},
        {"one sync fails",
         {.ops = MemoryFileSystem::SYNC, .error = EIO, .path = "work/urnkeep.n"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryNode node;
        std::vector<MemoryRequest> requests = put_requests(node);
        node.run({"-scan"});
        node.disk().add_fault(c.fault);
        for (int run = 0; run < 3; ++run) {
            if (run == c.runs_with_it) node.disk().clear_faults();
            put_help_requests(node, 1000 + 100 * run, 40);
            forget_stamp(node);
            node.run({"-scan"});
        }
        EXPECT_EQ(repeated(serials(node)), "");
        // Once the fault is gone every request is answered.
        EXPECT_EQ(serials(node).size(), requests.size() + 120) << node.log();
    }
}

// The first run in a fresh work directory claims it: the serial files first, then the file that
// names the robot. A look at a serial file that fails once (EIO) during the claim is no file
// found: the claim waits for the next run, and no run after takes the robot for one whose
// serials were lost, which would write no message again until a serial was put back by hand.
TEST(MsgidSerialFaults, AFailedLookAtTheSerialFilesOnTheFirstRunLosesNoSerial) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    for (const char* name : {"work/urnkeep.msgid", "work/urnkeep.msgid2"}) {
        for (int nth = 1; nth <= 6; ++nth) {
            SCOPED_TRACE(std::string(name) + ", look " + std::to_string(nth));
            MemoryNode node;
            put_help_requests(node, 1, 10);
            node.disk().add_fault(
                {.ops = MemoryFileSystem::STAT, .nth = nth, .error = EIO, .path = name});
            node.run({"-scan"});
            node.disk().clear_faults();
            put_help_requests(node, 100, 10);
            forget_stamp(node);
            node.run({"-scan"});
            EXPECT_EQ(node.status(), 0) << node.errors();
            std::map<std::string, int> s = serials(node);
            EXPECT_EQ(repeated(s), "");
            EXPECT_EQ(s.size(), 20u) << node.log();
        }
    }
}

}  // namespace
}  // namespace urnkeep::test

// Power failures: a scan of a few hundred requests, and a posting, run in this process on a disk
// kept in memory that loses power at each of the run's syncs in turn, and once just after the
// run. After each, the disk keeps only what was synced (file contents to their last sync,
// directory entries to their directory's last sync); a second run goes over what survived, and
// a census checks the promises that a power failure must not break:
//
// - every receipt that survived has its ballot in the surviving ledger;
// - no ballot is counted twice, and a voter has at most one accepted ballot (the first one);
// - every request is answered, and a second reply is only one of the same kind (or "already
//   voted" for a ballot that was recorded);
// - each report is posted whole or not at all, and at most once.
//
// What the census also counts, since the README tells a sysop what to expect: replies left
// empty or cut short, requests answered twice, receipts replaced by "already voted", and
// reports that were never posted.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/load_control.h"
#include "driver/log.h"
#include "e2e/file_checks.h"
#include "msgbase/msg_header.h"
#include "msgbase/scan.h"
#include "platform/clock_source.h"
#include "platform/dir_search.h"
#include "platform/memory_file_system.h"
#include "results/results_switch.h"
#include "support/node.h"
#include "support/scoped_env.h"

namespace urnkeep::test {
namespace {

using platform::MemoryFileSystem;

constexpr const char* CONTROL = "/node/urnkeep.ctl";

struct Request {
    std::string file;
    std::string address;  // "2:net/node.0"
    std::string expect;   // the reply kind it must get
    std::string ballot;   // for a ballot: the ledger line it makes
    std::string second;   // for a voter's second ballot: the line it would make if it counted
    std::string bytes;
};

// A node on a disk in memory, with the clock of its own; the control file names the election
// ELECT1 (open) and PAST (over, posted into VOTES).
class MemoryNode {
  public:
    MemoryNode() : clock_(utc_seconds(2026, 12, 24, 9)), use_clock_(clock_), use_disk_(disk_) {
        for (const char* d : {"/node", "/node/netmail", "/node/work", "/node/inbound"})
            disk_.make_dir(d);
        disk_.put_file(CONTROL,
                       "ADDRESS 2:280/1\n"
                       "NETMAIL \\node\\netmail\\\n"
                       "WORKDIR \\node\\work\\\n"
                       "INBOUND \\node\\inbound\\\n"
                       "LOG \\node\\urnkeep.log\n"
                       "DEFINE ELECT1\n AREA VOTES\n FROM 2000.01.01\n TO 2099.12.31\n"
                       " CHOICES\nYES\nNO\nEND\n VALID 2:all/all.all\n REJECT 2:281/all.all\n"
                       "enddef\n"
                       "DEFINE PAST\n AREA VOTES\n FROM 2020.01.01\n TO 2020.12.31\n"
                       " CHOICES\nYES\nNO\nEND\n VALID all:all/all.all\nenddef\n");
    }
    ~MemoryNode() { forget_run(); }

    MemoryFileSystem& disk() { return disk_; }

    // Puts a message into the netmail directory, an hour old.
    void put_message(const std::string& name, const std::string& bytes) {
        std::string path = "/node/netmail/" + name;
        disk_.put_file(path, bytes);
        disk_.set_mtime(path, clock_.now() - 3600, false);
    }

    // One run, as the program makes it: the control file, then the switches in order.
    void run(const std::vector<std::string>& switches) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_control_file_at(CONTROL);
        for (const std::string& s : switches) {
            if (s == "-scan") {
                scan_switch();
            } else {
                results_switch(s.c_str());
            }
        }
        close_log();
        forget_run();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        clock_.advance(60);
    }

  private:
    // The run's open files belong to this disk: they go before it does.
    static void forget_run() {
        close_log();
        config() = Config{};
    }
    platform::ManualClock clock_;
    platform::ScopedClockSource use_clock_;
    MemoryFileSystem disk_;
    platform::ScopedFileSystem use_disk_;
};

std::string ballot_line(const Request& r) {
    return r.ballot.empty() ? r.second : r.ballot;
}

std::string identity(std::string bytes) {
    if (bytes.size() >= 190) bytes[186] = bytes[187] = '\0';
    return bytes;
}

// Two hundred requests from as many voters (ballots, help, lists, refusals), and a second
// ballot from every tenth of the voters who sent one.
std::vector<Request> put_requests(MemoryNode& node) {
    std::vector<Request> out;
    auto add = [&](Request r, TestMessage m) {
        r.file = std::to_string(out.size() + 1) + ".MSG";
        r.bytes = m.bytes();
        node.put_message(r.file, r.bytes);
        out.push_back(r);
    };
    for (int i = 0; i < 200; ++i) {
        int16_t net = static_cast<int16_t>(300 + i / 50), num = static_cast<int16_t>(1 + i % 50);
        std::string line = (i % 2 ? "YES" : "NO") + std::string(" !pw") + std::to_string(i);
        Request r;
        TestMessage m;
        m.from = "Voter " + std::to_string(i);
        m.orig_net = net;
        m.orig_node = num;
        m.subject = "ELECT1";
        m.body = line + "\r" + std::string(1, '\0');
        r.expect = "RECEIPT";
        switch (i % 10) {
            case 6:
                m.subject = "%HELP";
                r.expect = "HELP";
                break;
            case 7:
                m.subject = "Re: %list";
                r.expect = "LIST_ELECTIONS";
                break;
            case 8:
                m.orig_net = net = 281;
                m.orig_node = num = static_cast<int16_t>(1 + i);
                r.expect = "NOT_VALIDATED";
                break;
            case 9:
                m.body = std::string("MAYBE !x\r\0", 10);
                r.expect = "BAD_CHOICE";
                break;
            default:
                break;
        }
        r.address = "2:" + std::to_string(net) + "/" + std::to_string(num) + ".0";
        if (r.expect == "RECEIPT")
            r.ballot = (i % 2 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) + " " +
                       r.address + " pw" + std::to_string(i);
        add(r, m);
    }
    for (int i = 0; i < 200; i += 10) {
        Request r;
        TestMessage m;
        m.from = "Voter " + std::to_string(i);
        m.orig_net = static_cast<int16_t>(300 + i / 50);
        m.orig_node = static_cast<int16_t>(1 + i % 50);
        m.subject = "elect1";
        m.body = std::string("YES !again\r\0", 12);
        r.address = out[static_cast<size_t>(i)].address;
        r.expect = "ALREADY_VOTED";
        r.second = "YES Voter_" + std::to_string(i) + " " + r.address + " again";
        add(r, m);
    }
    return out;
}

// What a power failure and the run after it left; `faults` are broken promises.
struct Census {
    std::vector<std::string> faults;
    int incomplete_replies = 0;       // empty or cut short under a message name
    int answered_twice = 0;           // requests of a voter with more whole replies than requests
    int receipts_lost = 0;            // ballots recorded whose voter got "already voted" only
    int marked_unanswered = 0;        // requests marked Recd that got no whole reply
    std::set<std::string> leftovers;  // files in netmail/ that are neither messages nor replies
};

Census take_census(MemoryNode& node, const std::vector<Request>& requests) {
    Census c;
    MemoryFileSystem& disk = node.disk();
    std::map<std::string, size_t> by_identity;
    std::map<std::string, std::vector<size_t>> by_address;
    for (size_t i = 0; i < requests.size(); ++i) {
        by_identity[identity(requests[i].bytes)] = i;
        by_address[requests[i].address].push_back(i);
    }
    std::vector<bool> found(requests.size()), marked(requests.size());
    std::map<std::string, std::vector<std::string>> replies;  // address -> whole reply kinds
    for (const std::string& name : disk.names("/node/netmail")) {
        std::string bytes = disk.file("/node/netmail/" + name).value_or("");
        if (!platform::wildcard_match("*.MSG", name)) {
            if (name != "urnkeep.tim" && name != "urnkeep.lck") c.leftovers.insert(name);
            continue;
        }
        if (auto it = by_identity.find(identity(bytes)); it != by_identity.end()) {
            if (name != requests[it->second].file) c.faults.push_back(name + " is a copy");
            found[it->second] = true;
            marked[it->second] = (static_cast<uint8_t>(bytes[186]) & 0x04) != 0;
            continue;
        }
        if (!reply_fault(bytes).empty()) {
            ++c.incomplete_replies;
            continue;
        }
        MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
        std::string to = std::to_string(h.destZone) + ":" + std::to_string(h.destNet) + "/" +
                         std::to_string(h.destNode) + "." + std::to_string(h.destPoint);
        if (!by_address.count(to))
            c.faults.push_back(name + " goes to " + to + ", who sent nothing");
        replies[to].push_back(reply_kind_name(bytes));
    }
    for (size_t i = 0; i < requests.size(); ++i)
        if (!found[i]) c.faults.push_back(requests[i].file + " is lost");

    std::string ledger = disk.file("/node/work/ELECT1.VOT").value_or("");
    if (std::string why = text_fault(ledger); !why.empty())
        c.faults.push_back("the ledger is not whole lines: " + why);
    std::map<std::string, std::vector<std::string>> ballots;  // address -> ledger lines
    for (const std::string& line : crlf_lines(ledger)) {
        size_t a = line.find(' ', line.find(' ') + 1) + 1;
        ballots[line.substr(a, line.find(' ', a) - a)].push_back(line);
    }
    for (const auto& [address, lines] : ballots) {
        if (lines.size() > 1)
            c.faults.push_back(address + " is counted " + std::to_string(lines.size()) + " times");
        if (!by_address.count(address)) {
            c.faults.push_back("the ledger holds \"" + lines[0] + "\", which nobody sent");
            continue;
        }
        // The first ballot counts, unless its message is the one the power failure left marked
        // and unanswered: the voter's later ballot is then the first the node knows of.
        const std::vector<size_t>& sent = by_address[address];
        bool first_left = marked[sent[0]] && replies[address].size() < sent.size();
        bool known = lines[0] == requests[sent[0]].ballot;
        for (size_t i : sent) known |= first_left && lines[0] == ballot_line(requests[i]);
        if (!known)
            c.faults.push_back("the ledger holds \"" + lines[0] + "\", which is not " + address +
                               "'s first ballot");
    }

    for (const auto& [address, indexes] : by_address) {
        std::set<std::string> allowed;
        size_t unmarked = 0;
        for (size_t i : indexes) {
            allowed.insert(requests[i].expect);
            if (requests[i].expect == "RECEIPT") allowed.insert("ALREADY_VOTED");
            if (!marked[i]) ++unmarked;
        }
        const std::vector<std::string>& got = replies[address];
        bool receipt = false;
        for (const std::string& kind : got) {
            receipt |= kind == "RECEIPT";
            if (!allowed.count(kind)) c.faults.push_back(address + " got " + kind);
        }
        bool recorded = ballots.count(address) > 0;
        if (receipt && !recorded)
            c.faults.push_back(address + " got a receipt but its ballot is not in the ledger");
        if (!requests[indexes[0]].ballot.empty() && recorded && !receipt) ++c.receipts_lost;
        if (got.size() < unmarked)
            c.faults.push_back(address + " sent " + std::to_string(indexes.size()) +
                               " requests and got " + std::to_string(got.size()) + " replies");
        if (got.size() < indexes.size())
            c.marked_unanswered += static_cast<int>(indexes.size() - got.size());
        if (got.size() > indexes.size())
            c.answered_twice += static_cast<int>(got.size() - indexes.size());
        if (got.size() > 2 * indexes.size())
            c.faults.push_back(address + " was answered " + std::to_string(got.size()) + " times");
    }
    return c;
}

std::string faults_text(const Census& c) {
    std::string s;
    for (size_t i = 0; i < c.faults.size() && i < 10; ++i) s += "  " + c.faults[i] + "\n";
    return s;
}

// The sync points of an undisturbed run, counted on a node of its own.
template <class Setup, class Run>
int sync_points(Setup setup, Run run) {
    MemoryNode node;
    setup(node);
    int before = node.disk().calls(MemoryFileSystem::ANY_SYNC);
    run(node);
    return node.disk().calls(MemoryFileSystem::ANY_SYNC) - before;
}

TEST(PowerFailure, ScansKeepEveryReceiptsBallotCountNoneTwiceAndAnswerEveryRequest) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    std::vector<Request> requests;
    auto setup = [&](MemoryNode& node) { requests = put_requests(node); };
    auto scan = [](MemoryNode& node) { node.run({"-scan"}); };
    const int points = sync_points(setup, scan);
    ASSERT_GT(points, 100) << "a scan of 150 ballots made too few syncs to be true";

    Census totals[2];  // only what was forced kept; the rest written out
    std::set<std::string> leftovers;
    // The power goes at each sync in turn, and once more after the run's last call; on a disk
    // that kept only what was forced, and on one whose kernel had written out everything but
    // what that sync was to force (where every reply and mark of the run survives, and a
    // receipt named before its ballot was forced would be found without it).
    for (int step = 0; step < 2 * (points + 1); ++step) {
        const int k = step % (points + 1) + 1;
        const bool write_back = step > points;
        SCOPED_TRACE("power lost at sync " + std::to_string(k) + " of " + std::to_string(points) +
                     (write_back ? ", the rest written out" : ", only what was forced kept"));
        MemoryNode node;
        setup(node);
        if (k <= points) node.disk().cut_power_at(MemoryFileSystem::ANY_SYNC, k, "", write_back);
        node.run({"-scan"});
        ASSERT_FALSE(node.disk().powered() && k <= points) << "the run made fewer syncs";
        if (write_back && node.disk().powered()) node.disk().write_back();
        node.disk().cut_power();
        node.disk().boot();
        node.run({"-scan"});
        Census c = take_census(node, requests);
        ASSERT_TRUE(c.faults.empty()) << faults_text(c);
        EXPECT_LE(c.marked_unanswered, 1);
        totals[write_back].incomplete_replies += c.incomplete_replies;
        totals[write_back].answered_twice += c.answered_twice;
        totals[write_back].receipts_lost += c.receipts_lost;
        totals[write_back].marked_unanswered += c.marked_unanswered;
        leftovers.insert(c.leftovers.begin(), c.leftovers.end());
    }
    for (int w = 0; w < 2; ++w) {
        const Census& t = totals[w];
        std::printf(
            "power failures in a scan, %s: %d cuts; replies left empty or cut short %d, requests "
            "answered twice %d, receipts replaced by \"already voted\" %d, requests marked and "
            "not answered %d\n",
            w ? "the rest written out" : "only what was forced kept", points + 1,
            t.incomplete_replies, t.answered_twice, t.receipts_lost, t.marked_unanswered);
    }
    std::printf("power failures in a scan: other files left in netmail/: %zu\n", leftovers.size());
}

TEST(PowerFailure, PostingsAreWholeOrAbsentAndMadeAtMostOnce) {
    ScopedEnv tz("TZ", "UTC0");
    ScopedEnv frozen("URNKEEP_CLOCK", nullptr);
    auto setup = [](MemoryNode& node) {
        std::string ledger;
        for (int i = 0; i < 60; ++i)
            ledger += (i % 3 ? "YES" : "NO") + std::string(" Voter_") + std::to_string(i) +
                      " 2:300/" + std::to_string(i + 1) + ".0 pw\r\n";
        node.disk().put_file("/node/work/PAST.VOT", ledger);
    };
    auto post = [](MemoryNode& node) { node.run({"-r", "PAST"}); };
    const int points = sync_points(setup, post);
    ASSERT_GT(points, 2);

    int posted[2] = {0, 0}, never[2] = {0, 0};
    for (int step = 0; step < 2 * (points + 1); ++step) {
        const int k = step % (points + 1) + 1;
        const bool write_back = step > points;
        SCOPED_TRACE("power lost at sync " + std::to_string(k) + " of " + std::to_string(points) +
                     (write_back ? ", the rest written out" : ", only what was forced kept"));
        MemoryNode node;
        setup(node);
        if (k <= points) node.disk().cut_power_at(MemoryFileSystem::ANY_SYNC, k, "", write_back);
        post(node);
        if (write_back && node.disk().powered()) node.disk().write_back();
        node.disk().cut_power();
        node.disk().boot();
        post(node);
        std::map<std::string, int> packets;
        for (const std::string& name : node.disk().names("/node/inbound")) {
            if (!platform::wildcard_match("*.PKT", name)) continue;
            std::string bytes = node.disk().file("/node/inbound/" + name).value_or("");
            std::string title = packet_fault(bytes, "urnkeep result report").empty()   ? "results"
                                : packet_fault(bytes, "urnkeep quorum report").empty() ? "quorum"
                                                                                       : "";
            EXPECT_NE(title, "") << name << " is no whole report packet";
            ++packets[title];
        }
        EXPECT_LE(packets["results"], 1) << "the results were posted twice";
        EXPECT_LE(packets["quorum"], 1) << "the quorum report was posted twice";
        EXPECT_EQ(packets["results"], packets["quorum"]) << "one report went out without the other";
        (packets["results"] ? posted : never)[write_back]++;
    }
    std::printf(
        "power failures in a posting: %d cuts each; only what was forced kept: posted %d, "
        "never posted %d; the rest written out: posted %d, never posted %d\n",
        points + 1, posted[0], never[0], posted[1], never[1]);
}

}  // namespace
}  // namespace urnkeep::test

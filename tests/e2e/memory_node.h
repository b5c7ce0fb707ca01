// A node on a disk kept in memory, run in this process: the program's own driver, as often as
// a test likes, on a MemoryFileSystem and a clock of the test's own. The power-failure and
// full-disk tests build such nodes, disturb a run (a power cut, a disk without room), run again
// and take a census of what the node then holds.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/memory_file_system.h"

namespace urnkeep::test {

// The node's directories (netmail/, work/, inbound/) lie under this one; the control file and
// the log lie above it, so that a fault limited to paths holding it spares the log.
inline constexpr const char* NODE_DIRS = "/node/fs/";

struct MemoryRequest {
    std::string file;
    std::string address;  // "2:net/node.0"
    std::string expect;   // the reply kind it must get
    std::string ballot;   // for a ballot: the ledger line it makes
    std::string second;   // for a voter's second ballot: the line it would make if it counted
    std::string bytes;
};

// The control file names the election ELECT1 (open) and PAST (over, posted into VOTES).
class MemoryNode {
  public:
    // With `work_apart`, the work directory (journal, ledgers, pending stores) is a file system
    // of its own, which a sync of the netmail directory's does not force.
    explicit MemoryNode(bool work_apart = false);
    MemoryNode(const MemoryNode&) = delete;
    MemoryNode& operator=(const MemoryNode&) = delete;

    platform::MemoryFileSystem& disk() { return disk_; }
    // The node's clock; each run moves it on by a minute.
    platform::ManualClock& clock() { return clock_; }
    // Puts a message into the netmail directory, an hour old.
    void put_message(const std::string& name, const std::string& bytes);
    // One run of the program with these arguments (after the program name, with the node's
    // control file); returns what it printed on standard output.
    std::string run(const std::vector<std::string>& args);
    // The exit status of the last run, and what it wrote on standard error.
    int status() const { return status_; }
    const std::string& errors() const { return errors_; }
    // The log as it is now.
    std::string log();

  private:
    int status_ = -1;
    std::string errors_;
    platform::ManualClock clock_;
    platform::MemoryFileSystem disk_;
    platform::Env env_;
};

// Two hundred requests from as many voters (ballots, help, lists, refusals), and a second
// ballot from every tenth of the voters who sent one.
std::vector<MemoryRequest> put_requests(MemoryNode& node);

// A ledger of 60 ballots for PAST.
void put_past_ledger(MemoryNode& node);

// What a disturbed run and the run after it left; `faults` are broken promises.
struct MemoryCensus {
    std::vector<std::string> faults;
    int incomplete_replies = 0;       // empty or cut short under a message name
    int answered_twice = 0;           // requests of a voter with more whole replies than requests
    int receipts_lost = 0;            // ballots recorded whose voter got "already voted" only
    int marked_unanswered = 0;        // requests marked Recd that got no whole reply
    int left = 0;                     // requests neither marked nor answered: for a later run
    std::set<std::string> leftovers;  // files in netmail/ that are neither messages nor replies
};

// Looks at every file in netmail/ and at the ledger. A fault is what no run may leave, crashed
// or not: a copied or lost original, a reply to someone who sent nothing, a ledger of broken
// lines, a voter counted twice or with a ballot that was not the first, a reply of a kind the
// request cannot get, a receipt without its ballot, an unmarked request without a reply, more
// than two replies to one request; with `all_answered`, a request neither marked nor answered.
MemoryCensus take_census(MemoryNode& node, const std::vector<MemoryRequest>& requests,
                         bool all_answered = true);

// The first faults, a line each.
std::string faults_text(const MemoryCensus& c);

// The report packets in inbound/ by kind ("results", "quorum"; "" for a file that is neither
// whole), counted.
std::map<std::string, int> report_packets(MemoryNode& node);

}  // namespace urnkeep::test

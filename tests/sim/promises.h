// The promises a node makes, checked against the reference model of what every voter sent.
//
// Safety holds at every moment: at most one reply per request (one more only where a power
// failure took back a reply that had already gone out), replies of the kinds the request can
// get, one ledger line per voter and only lines that voters sent, no receipt and no "already
// voted" before the ballot is on the disk, no reply named before its own contents are, no MSGID
// on two messages, each report posted at most once and never one before the other is on the
// disk, nothing written through a stranger's link, no wait on a FIFO. When the node is quiet
// (the faults over, every run done) liveness too: every request answered, every ballot's voter
// told, both reports of an election that is over posted, the reports equal to the model's
// tally, and nothing of the robot's left behind.
// A promise the node cannot keep because of what is still wrong on it must end in a log line
// that says why.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "sim/node_model.h"

namespace urnkeep::sim {

class Promises {
  public:
    Promises(const Workload& w, platform::MemoryFileSystem& disk);

    // What happened to a request in the world.
    void delivered(int request, const std::string& file, bool early);
    // The request's reply may be made from the part an editor wrote first (the clock jumped
    // past the editor's pause, or the power went before the editor wrote the rest).
    void allow_partial(int request);
    // The editor never wrote more than a piece shorter than a header: no message, no reply.
    void never_a_message(int request);
    // The tosser without the lock created a message over a file that a robot had just named.
    void clobbered(const std::string& bytes);
    // The tosser took a reply for export, or a packet for tossing.
    void exported(const std::string& bytes);
    void tossed(const std::string& bytes);
    // A robot's run gave a file a name.
    void named(const std::string& path);
    // The power went and the disk came back.
    void booted();
    void set_power_failures(int n) { power_failures_ = n; }
    // A stranger's object lies at `path` (or lay there: `present` false) when the node goes
    // quiet.
    void stranger(const std::string& path, bool present);
    // A refusal of the robot's runs that the node's state justifies for good: a log line that
    // holds `pattern` explains what the robot leaves undone.
    void allow_refusal(int robot, const std::string& pattern) {
        refusals_.push_back({robot, pattern});
    }
    // The disk fails for ever on paths holding `path`.
    void fault_outlasts(const std::string& path) { endless_faults_.insert(path); }

    // The faults are over and the last runs begin: what they log from now on may say why the
    // robot cannot do its work.
    void quiet_begins();
    // Looks at the whole node: at any moment (`quiet` false), or once the node is quiet.
    void census(bool quiet, const std::string& when);

    const std::vector<std::string>& faults() const { return faults_; }
    void fault(const std::string& f);
    std::string stats() const;

  private:
    struct Reply {
        int request = -1;
        std::string kind;
        uint64_t hash = 0;
        bool exported = false;
        bool named = false;
        bool present = false;
        bool lost = false;       // went out, then the power took it back
        bool clobbered = false;  // overwritten by the tosser without the lock
        int epoch = 0;           // the power failures before it was first seen
        std::string code;        // a confirmation request's code, as it shows it
    };
    struct RequestState {
        bool delivered = false;
        bool early = true;
        bool partial = false;
        bool no_message = false;
        bool clobbered = false;
        std::string file;
        bool marked = false;
        int copies = 0;
    };
    struct Posting {
        std::string robot, election, title;
        std::string report;
    };

    const Request* request_named(const std::string& name) const;
    void reply_seen(const std::string& bytes, bool exported, bool named, bool present,
                    const std::string& where);
    void check_reply_ledger(const Request& r, const Reply& reply, bool durable,
                            const std::string& when);
    void check_packet_pair(const std::string& path, const std::string& bytes);
    // A confirmation request: to a ballot of an election that confirms, its code and ballot
    // in the pending store (on the disk, `durable`, when it is named).
    void check_enquiry(const Request& r, const Reply& rep, bool durable, const std::string& when);
    // Every pending store: lines of ballots that voters sent, readable by the node's user
    // alone; once the node is quiet, no code of it anywhere else.
    void check_pending_stores(bool quiet, const std::string& when);
    // True when a confirmation with the ballot's code reached the robot in time.
    bool confirmed_by_voter(const Request& ballot) const;
    std::vector<std::string> ledger_lines(const RobotModel& robot, const ElectionModel& e,
                                          bool durable, bool quiet, const std::string& when);
    void check_reports(const std::string& when);
    void check_leftovers();
    bool explained(const Request& r) const;
    bool refused(int robot) const;
    std::string log_of(int robot) const;

    const Workload& w_;
    platform::MemoryFileSystem& disk_;
    std::map<std::string, int> by_name_;
    std::vector<RequestState> state_;
    std::map<std::string, Reply> replies_;              // by MSGID
    std::map<std::string, uint64_t> msgids_;            // every MSGID named, and its message
    std::map<std::string, Posting> posted_;             // tossed packets, by MSGID
    std::map<std::string, std::string> named_packets_;  // named, not yet tossed: MSGID -> path
    std::set<std::string> strangers_present_;
    std::set<std::string> strangers_ever_;  // every path a stranger ever used
    std::set<std::string> endless_faults_;
    std::vector<std::pair<int, std::string>> refusals_;
    std::vector<size_t> quiet_logs_;  // each robot's log size when the node went quiet
    std::vector<std::string> faults_;
    std::set<std::string> fault_set_;
    int power_failures_ = 0;
    int incomplete_replies_ = 0;
    int answered_again_ = 0;
    int receipts_lost_ = 0;
    int explained_ = 0;
};

// The MSGID of a reply or a packet ("2:280/1 5a3f"), or "" when it has none.
std::string msgid_of(const std::string& bytes);

}  // namespace urnkeep::sim

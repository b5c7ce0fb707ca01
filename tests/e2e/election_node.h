// A node with a few hundred requests from distinct voters, each with the reply it must get,
// and a census of what the node holds after a run: where every original message is, whether it
// is marked Recd, which replies it got, and which ballots the ledgers hold. The crash and
// full-disk tests build such nodes, disturb a scan and then check the census.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/node.h"

namespace urnkeep::test {

struct Layout {
    bool move = false;           // MOVE: handled messages go to move/
    bool kill = false;           // KILL: handled messages are deleted (when there is no MOVE)
    bool election_move = false;  // ELECT1 moves its accepted ballots to emove/
    bool stamp = false;          // an old scan stamp exists, so the scan goes by file times
    // Where netmail/, work/, move/, emove/ and inbound/ live, relative to the node's root
    // ("" for the root itself); the log is <root>/<log>.
    std::string base;
    std::string log = "urnkeep.log";
};

struct Voter {
    std::string file;  // its name in netmail/
    std::string name;  // fromUserName
    int16_t zone = 2, net = 0, node = 0, point = 0;
    std::string expect;    // the reply kind it must get; "" for a message not for the robot
    std::string election;  // the ledger its ballot goes to, for a RECEIPT
    std::string bytes;     // the file as put into netmail/
    std::string address() const;
};

struct Population {
    Layout layout;
    std::vector<Voter> voters;
    // Ledger lines that exist before the run, by ledger file name.
    std::map<std::string, std::vector<std::string>> old_ballots;
    std::string old_pending;  // CONF.PND before the run
};

// Writes the control file, the messages (dated an hour ago), the old ledger line and, with
// `stamp`, a scan stamp two hours old. `count` messages for the robot, plus a few that are not,
// plus, for the election CONF whose ballots count once confirmed, ballots, confirmations of
// ballots that waited before the run (in its pending store) and wrong codes.
Population build_election_node(const TestNode& node, const Layout& layout, int count = 300);

struct Census {
    std::vector<std::string> faults;               // broken invariants, each one sentence
    std::vector<std::string> marked_unanswered;    // files of robot messages marked, no reply
    std::vector<std::string> unmarked_unanswered;  // files of robot messages never handled
    std::vector<std::string> recorded_unanswered;  // ballots in a ledger without their receipt
    // Lines of the pending store (a ballot that waits, a wrong code) whose request has no reply
    // yet: a stopped run leaves them for the next, which names their replies.
    std::vector<std::string> pending_unanswered;
    std::vector<std::string> other_files;  // files in netmail/ that are not messages
    // Originals marked and still in netmail/ whose copy is in a move directory: a move to
    // another file system that was stopped before it removed the original.
    std::vector<std::string> copies_left;
    // Requests answered and marked, still in netmail/ although the node moves or deletes them.
    std::vector<std::string> undisposed;
    int replies = 0;
    int ballots = 0;
};

// Looks at everything the node holds. A fault is anything no run may leave behind, crashed or
// not: a partial or doubled ledger line, a ballot nobody sent, an incomplete reply under a
// message name, a message answered twice or with the wrong reply, an original lost, changed or
// duplicated, a message not for the robot touched.
Census take_census(const TestNode& node, const Population& p);

std::string census_text(const Census& c);

// A directory on another file system than the node, put behind the node's move/ (which must
// still be empty), so that every move is a copy and a delete. Empty when there is none to be
// had.
class OtherDevice {
  public:
    explicit OtherDevice(const TestNode& node);
    ~OtherDevice();
    OtherDevice(const OtherDevice&) = delete;
    OtherDevice& operator=(const OtherDevice&) = delete;
    bool ok() const { return !dir_.empty(); }

  private:
    std::string dir_;
};

// The value TMPDIR should have for nodes whose runs sync often: a memory file system when there
// is one (a disk's syncs would make the tests take minutes), else what it is.
const char* memory_disk_tmpdir();

}  // namespace urnkeep::test

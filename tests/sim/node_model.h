// The reference model of a simulated node: its robots and their elections, and every request a
// voter (or anyone else) sends, with the replies it may get and the ballot it would make.
// Nothing here touches a disk: the workload is drawn from the seed, the promises are checked
// against it (promises.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_random.h"

namespace urnkeep::sim {

// The node's directories lie under /node/fs/; the control files and logs beside them.
inline constexpr const char* NETMAIL = "/node/fs/netmail/";
inline constexpr const char* INBOUND = "/node/fs/inbound/";
inline constexpr const char* MOVE_DIR = "/node/fs/move/";
inline constexpr const char* BALLOT_MOVE_DIR = "/node/ballots/";
inline constexpr const char* VICTIM = "/node/victim/secret";

// The voting days of an election, as the model reads them from the simulation's start day D:
// open all along, over at the end of D, opening on D+1, or over long ago.
enum class Period { OPEN, CLOSING, OPENING, PAST };

struct ElectionModel {
    std::string name;
    Period period = Period::OPEN;
    bool unlisted = false;             // UNLISTEDOK
    std::vector<std::string> choices;  // as defined
    std::string valid = "all:all/all.all";
    std::string reject;               // an address pattern, or empty
    bool move = false;                // its ballots are moved into BALLOT_MOVE_DIR
    bool enquire = false;             // ENQUIRE: a ballot counts once its voter confirms it
    std::vector<std::string> ledger;  // lines the ledger holds before the simulation
};

struct RobotModel {
    std::string name;     // "A", "B"
    int16_t node = 1;     // 2:280/<node>
    std::string control;  // the control file's path
    std::string work;     // its work directory (host path, ending in '/')
    std::string log;
    std::vector<ElectionModel> elections;
    // Outer lines besides the directories: KILL, MOVE, NOSTAMP.
    bool kill = false, move = false, move_other_device = false, nostamp = false;
    // The control file, with the voting days drawn from the end of the day D.
    std::string control_text(std::time_t day_end) const;
    const ElectionModel* election(const std::string& name) const;
};

enum class RequestKind {
    BALLOT,      // a ballot line for an election of the robot
    BAD_CHOICE,  // a ballot with a choice that is not offered
    HELP,
    LIST,        // the list of elections
    CHOICES,     // the choice list of one election
    UNKNOWN,     // an election that does not exist
    FORGED,      // a sender name that begins with the robot's: never answered
    OTHER_USER,  // to somebody else at the node: never answered
    OTHER_NODE,  // to another node: never answered
    SHORT,       // shorter than a header: no message at all
    GARBAGE,     // a header for the robot and a text of random bytes
    // The answer to a confirmation request of an ENQUIRE election: sent by the voter once the
    // request has reached it, with the code it holds or a wrong one.
    CONFIRM,
};

struct Request {
    int id = 0;
    RequestKind kind = RequestKind::HELP;
    int robot = 0;        // the robot that must answer, or -1 for none
    std::string name;     // the sender's name, unique: what its reply is addressed to
    std::string address;  // "z:n/f.p"
    int16_t zone = 2, net = 300, node = 1, point = 0;
    std::string election;  // the election of a ballot or a choice list
    std::string choice;    // a ballot's choice as written
    std::string password;
    bool rejected = false;  // the sender is on the REJECT list
    std::string bytes;      // the message as stored
    size_t piece = 0;       // an editor writes this many bytes first, the rest later
    bool editor = false;    // written by an editor on the node (else tossed from a packet)
    int64_t arrive_ms = 0;
    bool huge = false;
    std::string kludges;  // a voter's INTL and FMPT lines, as its messages carry them
    int confirms = -1;    // CONFIRM: the ballot it answers the confirmation request of
    bool right_code = true;
};

// What the seed decided about the node and its workload.
struct Workload {
    std::time_t start = 0;    // the clock at the simulation's start
    std::time_t day_end = 0;  // the end of the UTC day D (CLOSING's last voting day)
    std::vector<RobotModel> robots;
    std::vector<Request> requests;
};

// The ledger line a ballot makes, as the robot writes it: choice, name with '_' for blanks,
// address, password.
std::string expected_line(const Request& r);
// The replies a request may get when it is handled at a moment before (`early`) or after the
// end of the day D: an empty set for a request no robot may answer.
std::set<std::string> allowed_kinds(const Workload& w, const Request& r, bool early);

// Draws the node and its requests; `side` draws what only elections that confirm their
// ballots need, so that the rest of a seed's run is the same whether they do or not.
Workload make_workload(SimRandom& rng, SimRandom& side, bool two_robots, bool shared_work);

// The bytes of a confirmation: `c` with `code` as its voter types it back.
std::string confirmation_bytes(const Workload& w, const Request& c, const std::string& code);
// The rest of the line after the first `tag` in a message, or "".
std::string text_after(const std::string& bytes, const std::string& tag);
// The code a confirmation request shows ("%CONFIRM XXXX-XXXX-XXXX-XXXX"), or "".
std::string enquiry_code(const std::string& reply_bytes);

// The bytes of a stored message.
std::string message_bytes(const std::string& from, const std::string& to,
                          const std::string& subject, int16_t orig_net, int16_t orig_node,
                          int16_t dest_net, int16_t dest_node, uint16_t attr,
                          const std::string& text);

}  // namespace urnkeep::sim

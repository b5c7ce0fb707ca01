// What the request handler decides for one message, before anything is written: the kind of
// reply, the election it is about, the log lines, and for an accepted ballot its ledger line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ballot/pending_ballots.h"
#include "config/config.h"
#include "config/electorate.h"
#include "msgbase/msg_header.h"
#include "reply/reply_kind.h"

namespace urnkeep {

// Why a request is not answered now.
enum class Waiting {
    NO,
    // The lists that decide who votes in the election cannot be used now (ListedVote::WAIT).
    LISTS,
    // The election's pending store cannot be read.
    STORE,
};

struct RequestDecision {
    ReplyKind kind = HELP;
    Waiting waiting = Waiting::NO;       // not NO: no reply, no mark; the request waits
    std::string wait_reason;             // LISTS: the reason of the list that holds it back
    ReplyItem item;                      // what the reply is about
    const Election* election = nullptr;  // the election the subject names, if any
    std::string log;                     // the lines logged once the request is answered
    // An accepted ballot (RECEIPT): its ledger line without the line end, and the line logged
    // instead of `log` when it cannot be recorded.
    std::string line;
    std::string failure_log;
    // ENQUIRY: the number the waiting ballot gets; its line is made with its code, which is
    // drawn when the request is answered (`line` is the ledger line it becomes).
    long pending_seq = 0;
    // WRONG_CODE: the pending store's line that records it; none when no ballot of the sender
    // waits. (A confirmed ballot is recorded by its ledger line alone.)
    std::string pending_line;
};

// What the classification asks of the run beyond the ledger, for the elections with the options
// that need it. Without an answer (an empty function) a request for such an election waits.
struct VoterLookup {
    // ELECTION_LISTED: whether the sender may vote by the lists.
    std::function<ListedVote(const Election&)> listed;
    // ELECTION_CONFIRM: the ballots that wait for confirmation; null when the store cannot be
    // read.
    std::function<const PendingBook*(const Election&)> pending;
};

// Classifies a request from its header, its text (everything after the header), its sender
// and today's date (UTC): list or help in the subject, else the election named there, the
// sender's right to vote (by the nodelist for an election that takes its voters from it), an
// earlier ballot (`has_voted`, asked only of a sender who may vote in that election), a
// confirmation for an election that confirms, a choice list asked for in the text, the voting
// period, and last the ballot line itself, which waits for confirmation where the election asks
// for it. Reads no file and writes nothing.
RequestDecision classify_request(const MsgHeader& h, const std::string& body,
                                 const NodeAddress& sender, const std::vector<Election>& elections,
                                 const CalendarDate& today,
                                 const std::function<bool(const Election&)>& has_voted,
                                 const VoterLookup& lookup = {});

// The vote marks of an election list for `sender`: one character for each election, '*' when
// the sender may vote in it, ' ' when not, '?' when the lists that would say cannot be used now.
std::string vote_marks(const std::vector<Election>& elections, const NodeAddress& sender,
                       const VoterLookup& lookup);

// True when the decision records a ballot in the ledger (a receipt, of a ballot or of a
// confirmation).
inline bool accepts_ballot(const RequestDecision& d) {
    return d.kind == RECEIPT && d.election != nullptr;
}

}  // namespace urnkeep

// What the request handler decides for one message, before anything is written: the kind of
// reply, the election it is about, the log lines, and for an accepted ballot its ledger line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "msgbase/msg_header.h"
#include "reply/reply_kind.h"

namespace urnkeep {

struct RequestDecision {
    ReplyKind kind = HELP;
    ReplyItem item;                      // what the reply is about
    const Election* election = nullptr;  // the election the subject names, if any
    std::string log;                     // the lines logged once the request is answered
    // An accepted ballot (RECEIPT): its ledger line without the line end, and the line logged
    // instead of `log` when it cannot be recorded.
    std::string line;
    std::string failure_log;
};

// Classifies a request from its header, its text (everything after the header), its sender
// and today's date (UTC): list or help in the subject, else the election named there, the
// sender's right to vote, an earlier ballot (`has_voted`, asked only of a sender who may vote
// in that election), a choice list asked for in the text, the voting period, and last the
// ballot line itself. Reads no file and writes nothing.
RequestDecision classify_request(const MsgHeader& h, const std::string& body,
                                 const NodeAddress& sender, const std::vector<Election>& elections,
                                 const CalendarDate& today,
                                 const std::function<bool(const Election&)>& has_voted);

// True when the decision accepts a ballot.
inline bool accepts_ballot(const RequestDecision& d) {
    return d.kind == RECEIPT && d.election != nullptr;
}

}  // namespace urnkeep

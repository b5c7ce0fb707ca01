/*
 * Turns one netmail request into a RequestDecision by running a chain of tests in which the first
 * match wins. The subject is tried first, for a list, for help, then for the name of an election;
 * after that come the sender's right to vote, an earlier ballot, the text and the dates. Ledger,
 * voter lists and pending store are reached only through the callbacks handed in, and only on the
 * branches that need them. The helpers above classify_request build the log text and settle
 * confirmations.
 */
#include "ballot/classify_request.h"

#include <algorithm>

#include "ballot/confirmation_code.h"
#include "ballot/ledger.h"
#include "ballot/message_text.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// The point is written even when it is 0, so node 5 of 2:280 gives "2:280/5.0".
std::string address_of(const NodeAddress& a) {
    return sformat("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

// A voter's name as a log line may show it: control bytes would end or split the line.
std::string printable(std::string text) {
    // The cast matters where char is signed: without it a byte from 0x80 up would be negative,
    // count as less than 0x20, and accented letters would turn into "_".
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    return text;
}

// "[choice][!password]", both cut so that the whole line fits one log line; the ledger keeps
// them whole.
std::string ballot_log_line(const std::string& choice, const std::string& password) {
    constexpr size_t room = LOG_LINE_MAX - 5;  // "[", "][!", "]"
    size_t c = choice.size(), p = password.size();
    // With room for 194, a choice of 20 and a password of 300 become 20 and 174; a choice of 300
    // and a password of 50 become 144 and 50; two of 150 become 97 each. The inner min keeps the
    // unsigned subtraction from wrapping when the password alone exceeds the room.
    if (c + p > room) {
        // The longer one gives way; each keeps at least half of the room if it needs it.
        c = std::min(c, std::max(room / 2, room - std::min(p, room)));
        p = std::min(p, room - c);
    }
    return "[" + choice.substr(0, c) + "][!" + password.substr(0, p) + "]\n";
}

// Whether the sender may vote: by the lists for an election that takes its voters from them.
ListedVote right_to_vote(const Election& e, const NodeAddress& sender, const VoterLookup& lookup) {
    // A missing callback counts as WAIT, not as a refusal, so the request is kept for later
    // instead of being turned away.
    if (e.flags & ELECTION_LISTED) return lookup.listed ? lookup.listed(e) : ListedVote::WAIT;
    return may_vote(e, sender) ? ListedVote::MAY_VOTE : ListedVote::MAY_NOT;
}

// A confirmation for an election that confirms its ballots: its code against the ballots of
// the sender that wait.
void confirmation(RequestDecision& d, const Election& e, const NodeAddress& sender,
                  const std::string& from, const ConfirmationText& asked, const PendingBook& book) {
    const char* name = e.name.c_str();
    ConfirmJudgement j = judge_confirmation(book, sender, asked.code);
    d.pending_line = j.entry;
    switch (j.outcome) {
        case ConfirmOutcome::CONFIRMED: {
            // The stored line is split only to word the log. The ledger gets it unchanged, so the
            // vote recorded is the one sent earlier, whatever else the confirming message says.
            LedgerLine l = split_ledger_line(j.ballot.line);
            d.kind = RECEIPT;
            d.item = {e.name};
            d.line = j.ballot.line;
            d.failure_log =
                sformat("%s : ERROR, ballot of %s (%s) not recorded, ledger not written\n", name,
                        printable(l.name).c_str(), from.c_str());
            d.log = sformat("%s : ballot received from %s, confirmed\n", name, from.c_str()) +
                    ballot_log_line(l.choice, l.password);
            if (j.lapsing > 0)
                d.log +=
                    sformat("%s : %zu other ballots of %s lapse\n", name, j.lapsing, from.c_str());
            return;
        }
        case ConfirmOutcome::WRONG_CODE:
            d.kind = WRONG_CODE;
            d.item = {e.name, &e};
            // Set after the item is assigned, since that assignment replaces the whole item and
            // would wipe the count.
            d.item.tries_left = j.wrong_left;
            d.log = sformat("%s : ERROR, wrong confirmation code from %s\n", name, from.c_str());
            if (j.lapsing > 0)
                d.log += sformat("%s : %zu waiting ballots of %s lapse\n", name, j.lapsing,
                                 from.c_str());
            return;
        case ConfirmOutcome::NONE_WAITING:
            d.kind = WRONG_CODE;
            d.item = {e.name, &e};
            // A marker in place of a count, so that the reply can tell "nothing waits" from "this
            // many tries are left".
            d.item.tries_left = NO_BALLOT_WAITS;
            d.log = sformat("%s : ERROR, confirmation from %s, but no ballot of it waits\n", name,
                            from.c_str());
            return;
    }
}

}  // namespace

// Marks stand in the order of `elections`, so the character at position i belongs to election i;
// an undecided election still needs its '?' or the later marks would shift.
std::string vote_marks(const std::vector<Election>& elections, const NodeAddress& sender,
                       const VoterLookup& lookup) {
    std::string marks;
    for (const Election& e : elections) {
        switch (right_to_vote(e, sender, lookup)) {
            case ListedVote::MAY_VOTE:
                marks += '*';
                break;
            case ListedVote::MAY_NOT:
                marks += ' ';
                break;
            case ListedVote::WAIT:
                marks += '?';
                break;
        }
    }
    return marks;
}

// Callers must look at `waiting` before `kind`: a request that waits leaves `kind` at its default,
// HELP, which is then no answer.
RequestDecision classify_request(const MsgHeader& h, const std::string& body,
                                 const NodeAddress& sender, const std::vector<Election>& elections,
                                 const CalendarDate& today,
                                 const std::function<bool(const Election&)>& has_voted,
                                 const VoterLookup& lookup) {
    const std::string from = address_of(sender);
    const std::string subject = to_lower(header_text(h.subject, sizeof h.subject));
    RequestDecision d;
    // Tested before help, so "%help %list" gets the list. The subject is already in lower case,
    // which lets "%LIST" match too.
    if (subject.find("%list") != std::string::npos) {
        d.kind = LIST_ELECTIONS;
        d.item = {"list"};
        d.item.marks = vote_marks(elections, sender, lookup);
        d.log = sformat("processed list request from %s\n", from.c_str());
        return d;
    }
    if (subject.find("%help") != std::string::npos) {
        d.kind = HELP;
        d.item = {"help"};
        d.log = sformat("processed help request from %s\n", from.c_str());
        return d;
    }
    // Only one "re:" at the very start is passed over: "Re: Re: elect1" yields the word "re:",
    // which names no election.
    const std::string word = copy_word(subject.c_str() + (subject.rfind("re:", 0) == 0 ? 3 : 0));
    const Election* e = find_election(word, elections);
    if (!e) {
        d.kind = NOT_DEFINED;
        d.item = {word};
        d.item.marks = vote_marks(elections, sender, lookup);
        d.log = sformat("%s : ERROR, not defined\n", word.c_str()) +
                sformat("sent list to %s\n", from.c_str());
        return d;
    }
    // Points into the caller's `elections`, as `item.election` does below, so that vector must
    // outlive the decision and stay unchanged.
    d.election = e;
    const char* name = e->name.c_str();
    const ListedVote vote = right_to_vote(*e, sender, lookup);
    // Without ELECTION_CONFIRM a "%confirm" in the text has no special meaning and is read like
    // other text.
    const ConfirmationText asked =
        (e->flags & ELECTION_CONFIRM) ? find_confirmation(body) : ConfirmationText{};
    // Called only by the two branches that need the store, so an unreadable one does not hold back
    // a choice list or an "already voted".
    auto book = [&]() -> const PendingBook* {
        const PendingBook* b = lookup.pending ? lookup.pending(*e) : nullptr;
        if (!b) d.waiting = Waiting::STORE;
        return b;
    };
    if (vote == ListedVote::WAIT) {
        d.waiting = Waiting::LISTS;
    } else if (vote == ListedVote::MAY_NOT) {
        d.kind = NOT_VALIDATED;
        d.item = {e->name};
        d.log = sformat("%s : ERROR, %s not validated\n", name, from.c_str());
    } else if (has_voted(*e)) {
        d.kind = ALREADY_VOTED;
        d.item = {e->name};
        d.log = sformat("%s : ERROR, %s already voted\n", name, from.c_str());
    } else if (asked.asked && compare_dates(e->end_date, today) < 0) {
        // The last day still counts: with an end date of 15 March, a confirmation on the 15th goes
        // on to its code and one on the 16th stops here, without opening the store.
        d.kind = TOO_LATE;
        d.item = {e->name, e};
        d.log = sformat("%s : ERROR, %s confirmed too late\n", name, from.c_str());
    } else if (asked.asked) {
        if (const PendingBook* b = book()) confirmation(d, *e, sender, from, asked, *b);
    } else if (find_text(body, "%list", body.size())) {
        // The whole text is searched, kludge lines included, and a match outranks a ballot in the
        // same message. Coming before the period tests, it also works when voting is closed.
        d.kind = LIST_CHOICES;
        d.item = {e->name, e};
        d.log = sformat("%s : choice list request from %s\n", name, from.c_str());
    } else if (compare_dates(e->end_date, today) < 0) {
        // Late is tested before soon, which decides for an election whose end lies before its
        // start: start 1 May, end 15 March, today 1 April gives TOO_LATE.
        d.kind = TOO_LATE;
        d.item = {e->name, e};
        d.log = sformat("%s : ERROR, %s voted too late\n", name, from.c_str());
    } else if (compare_dates(e->start_date, today) > 0) {
        d.kind = TOO_SOON;
        d.item = {e->name, e};
        d.log = sformat("%s : ERROR, %s voted too soon\n", name, from.c_str());
    } else {
        Ballot b = parse_ballot(body);
        if (!find_choice(b.choice, e->choices) &&
            !(e->flags & (ELECTION_NULL_OK | ELECTION_UNLISTED_OK))) {
            d.kind = BAD_CHOICE;
            d.item = {e->name, e};
            d.log = sformat("%s : ERROR, choice not defined\n", name) +
                    sformat("sent choice list to %s\n", from.c_str());
        } else if (e->flags & ELECTION_CONFIRM) {
            std::string voter = header_text(h.fromUserName, sizeof h.fromUserName);
            d.line = ballot_line(b.choice, voter, sender, b.password);
            if (const PendingBook* p = book()) {
                LedgerLine l = split_ledger_line(d.line);
                d.kind = ENQUIRY;
                d.item = {e->name, e};
                d.item.choice = printable(l.choice);
                d.item.password = printable(l.password);
                // Numbers run through the whole store, not per sender: if the last entry is 5,
                // from whichever address, this ballot gets 6.
                d.pending_seq = p->last_seq + 1;
                d.log =
                    sformat("%s : ballot from %s waits for confirmation\n", name, from.c_str()) +
                    ballot_log_line(b.choice, b.password);
            }
        } else {
            std::string voter = header_text(h.fromUserName, sizeof h.fromUserName);
            // Makes the name a single word within the space-separated ledger line, as in "YES
            // John_Smith 2:280/5.0 pw".
            replace_char(voter, ' ', '_');
            d.kind = RECEIPT;
            d.item = {e->name};
            d.line = ballot_line(b.choice, voter, sender, b.password);
            d.failure_log =
                sformat("%s : ERROR, ballot of %s (%s) not recorded, ledger not written\n", name,
                        printable(voter).c_str(), from.c_str());
            // Both lines in one text: one write to the log.
            d.log = sformat("%s : ballot received from %s\n", name, from.c_str()) +
                    ballot_log_line(b.choice, b.password);
        }
    }
    return d;
}

}  // namespace urnkeep

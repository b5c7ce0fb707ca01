#include "ballot/classify_request.h"

#include <algorithm>

#include "ballot/ledger.h"
#include "ballot/message_text.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

std::string address_of(const NodeAddress& a) {
    return sformat("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

// A voter's name as a log line may show it: control bytes would end or split the line.
std::string printable(std::string text) {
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
    if (c + p > room) {
        // The longer one gives way; each keeps at least half of the room if it needs it.
        c = std::min(c, std::max(room / 2, room - std::min(p, room)));
        p = std::min(p, room - c);
    }
    return "[" + choice.substr(0, c) + "][!" + password.substr(0, p) + "]\n";
}

}  // namespace

RequestDecision classify_request(const MsgHeader& h, const std::string& body,
                                 const NodeAddress& sender, const std::vector<Election>& elections,
                                 const CalendarDate& today,
                                 const std::function<bool(const Election&)>& has_voted) {
    const std::string from = address_of(sender);
    const std::string subject = to_lower(header_text(h.subject, sizeof h.subject));
    RequestDecision d;
    if (subject.find("%list") != std::string::npos) {
        d.kind = LIST_ELECTIONS;
        d.item = {"list"};
        d.log = sformat("processed list request from %s\n", from.c_str());
        return d;
    }
    if (subject.find("%help") != std::string::npos) {
        d.kind = HELP;
        d.item = {"help"};
        d.log = sformat("processed help request from %s\n", from.c_str());
        return d;
    }
    const std::string word = copy_word(subject.c_str() + (subject.rfind("re:", 0) == 0 ? 3 : 0));
    const Election* e = find_election(word, elections);
    if (!e) {
        d.kind = NOT_DEFINED;
        d.item = {word};
        d.log = sformat("%s : ERROR, not defined\n", word.c_str()) +
                sformat("sent list to %s\n", from.c_str());
        return d;
    }
    d.election = e;
    const char* name = e->name.c_str();
    if (!may_vote(*e, sender)) {
        d.kind = NOT_VALIDATED;
        d.item = {e->name};
        d.log = sformat("%s : ERROR, %s not validated\n", name, from.c_str());
    } else if (has_voted(*e)) {
        d.kind = ALREADY_VOTED;
        d.item = {e->name};
        d.log = sformat("%s : ERROR, %s already voted\n", name, from.c_str());
    } else if (find_text(body, "%list", body.size())) {
        d.kind = LIST_CHOICES;
        d.item = {e->name, e};
        d.log = sformat("%s : choice list request from %s\n", name, from.c_str());
    } else if (compare_dates(e->end_date, today) < 0) {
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
        } else {
            std::string voter = header_text(h.fromUserName, sizeof h.fromUserName);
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

/*
 * Turns a reply kind and its item into the text of the answer. write_reply_body picks the case; a
 * case places the sysop's configured text, or a built-in one in its stead, and some cases add
 * parts worked out from the elections or the ballot. Those parts stand outside the configured
 * text, so dates, lists and confirmation lines appear whatever the sysop wrote; only the additions
 * to the help go away with the built-in help. Everything goes straight to the stream, so the order
 * of the calls is the order on the page.
 */
#include "reply/reply_body.h"

#include "config/lookup.h"
#include "msgbase/canned_text.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Ends without a full stop, unlike the similar line that list_elections writes for one election;
// the tests compare both to the letter.
constexpr const char* NO_INFORMATION = "no information available. contact urnkeep coordinator\n";

// The lines of the built-in help text, in order.
constexpr const char* HELP_TEXT[] = {
    "urnkeep User Instructions\n",
    "-------------------------\n",
    "\n",
    "Address a message to \"urnkeep\" writing...\n",
    "\n",
    "in the \"Re:\"\n",
    "|\n",
    "|%HELP   -   To get this help\n",
    "|\n",
    "|%LIST   -   To get a list of active votings\n",
    "|\n",
    "|<voting_name>   -   To send a ballot or make a query on\n",
    "|  |                     choices.\n",
    "|  | in the message body:\n",
    "|  |\n",
    "|  | %LIST                - To get a list of choices\n",
    "|  |                             for <voting_name>\n",
    "|  | <choice> !<password> - To send a ballot for <choice>\n",
    "|  |                             with <password>\n",
    "\n",
    "end your message with a \"tearline\" (\"---\")\n",
};

// Heads a confirmation request unless ENQUIRY names a text of the sysop's.
constexpr const char* ENQUIRY_TEXT =
    "a ballot came in the name of your address. it counts only once you\n"
    "confirm it: netmail does not prove who sent it. if you did not send\n"
    "it, do not confirm it. it will not count, and your own ballot can\n"
    "still be sent and confirmed.\n";

// Heads the answer to a code that confirms nothing unless UNCONFIRMED names a text.
constexpr const char* WRONG_CODE_TEXT =
    "the code confirms no ballot of yours that waits for confirmation.\n"
    "if you did not send it, someone tried to confirm a ballot in the\n"
    "name of your address: your own ballot, confirmed with the code sent\n"
    "to you, still counts.\n";

// The canned text at `path`, or `fallback` when it is not configured or cannot be opened.
void canned_or_default(RunContext& run, platform::FileStream& out,
                       const std::optional<std::string>& path, const std::string& fallback) {
    // include_text is false both for a path that is not set and for a file that cannot be opened.
    // In the second case it has already written a line naming the path, so the fallback follows
    // that notice. An empty file that opens counts as success and leaves the body empty.
    if (!include_text(run.env.fs, out, path)) out.write(fallback);
}

// NOT_DEFINED reuses this after its own text, so its tail stays the same as the whole body of
// LIST_ELECTIONS.
void election_list_body(RunContext& run, platform::FileStream& out, const NodeAddress& sender,
                        const std::string& marks) {
    canned_or_default(run, out, run.config.text_active, NO_INFORMATION);
    out.write("\n");
    list_elections(run, out, sender, marks);
}

// Without an election the heading text is all that is written.
void choice_list_body(RunContext& run, platform::FileStream& out, const Election* e) {
    canned_or_default(run, out, run.config.text_choices, NO_INFORMATION);
    if (e) list_choices(out, *e);
}

void date_line(platform::FileStream& out, const Election* e) {
    if (!e) return;
    // The name is padded to eight columns and never cut: "E1" is followed by six spaces of padding
    // and six of the format, a longer name pushes the dates to the right.
    out.write(sformat("\n %-8s      %s\n\n", e->name.c_str(), date_range(*e).c_str()));
}

// The names of the elections with `flag`, separated by commas; empty when none has it.
std::string names_with(const std::vector<Election>& elections, uint16_t flag) {
    std::string names;
    for (const Election& e : elections) {
        // Tests for an overlap of bits, so a mask of several flags would match an election that
        // has just one of them.
        if (!(e.flags & flag)) continue;
        // The comma goes before each name but the first, which leaves none at the end: "LISTED,
        // BOTH".
        if (!names.empty()) names += ", ";
        names += e.name;
    }
    return names;
}

// What the built-in help adds for the elections that take their voters from the nodelist or
// count a ballot only once it is confirmed; nothing for a node that has neither.
void help_for_options(platform::FileStream& out, const std::vector<Election>& elections) {
    // The two paragraphs are independent: an election with both flags is named in each.
    std::string confirmed = names_with(elections, ELECTION_CONFIRM);
    if (!confirmed.empty()) {
        out.write(
            sformat("\nin %s your ballot counts only once you confirm it:\n", confirmed.c_str()));
        out.write(
            "urnkeep answers it with the ballot as it arrived and a code. send\n"
            "the code back from the same address, with the voting's name as the\n"
            "subject and the line \"%CONFIRM <code>\" in the text (answering\n"
            "urnkeep's message does it). a ballot that you do not confirm is\n"
            "never counted.\n");
    }
    std::string listed = names_with(elections, ELECTION_LISTED);
    if (!listed.empty()) {
        out.write(
            sformat("\nin %s only the nodes that the nodelist lists (and the\n", listed.c_str()));
        out.write("points that the pointlist lists) vote, each from its own address.\n");
    }
}

// The ballot as it arrived and how to confirm it: what follows the text of a confirmation
// request, whatever that text is. The word that asks stands in it once, followed by the code,
// so that a reply that quotes the request confirms with the right code.
void enquiry_ballot(const Config& cfg, platform::FileStream& out, const ReplyItem& item) {
    // With no address configured the request is still written, showing a default-constructed
    // address.
    const NodeAddress me = cfg.my_address.value_or(NodeAddress{});
    // Falls back on the text of the item when no election is attached, so the subject line below
    // still has a name to give.
    const std::string name = item.election ? item.election->name : item.text;
    date_line(out, item.election);
    out.write("the ballot as it arrived:\n");
    out.write(sformat("    choice:   %s\n", item.choice.c_str()));
    out.write(sformat("    password: %s\n", item.password.c_str()));
    // Speaks of "a message from this address" and not of the confirming word, which may stand only
    // in the last line. The address is given without its point, as in 2:280/1.
    out.write(sformat("\nto confirm it, send \"%s\" at %d:%d/%d a message from this address\n",
                      PROGRAM_NAME, me.zone, me.net, me.node));
    out.write(
        sformat("with the subject %s and this line in its text (answering this\n", name.c_str()));
    out.write("message does it), by the last voting day:\n");
    // The one place that writes the word. Adding it to the wording above, or to ENQUIRY_TEXT,
    // would put it into a quoted reply ahead of the line with the code.
    out.write(sformat("\n%s %s\n", CONFIRM_WORD, item.code.c_str()));
}

void wrong_code_tail(platform::FileStream& out, const ReplyItem& item) {
    const std::string name = item.election ? item.election->name : item.text;
    // NO_BALLOT_WAITS is a marker in the same field as the count, so it is sorted out before the
    // field is read as a number.
    if (item.tries_left == NO_BALLOT_WAITS) {
        out.write(
            sformat("\nno ballot of yours waits for confirmation in %s: none came, or\n"
                    "it lapsed.\n",
                    name.c_str()));
    } else if (item.tries_left == 0) {
        out.write(sformat("\nyour waiting ballots in %s have lapsed: send your ballot again.\n",
                          name.c_str()));
    } else {
        out.write(sformat("\nwrong codes left before your waiting ballots in %s lapse: %d\n",
                          name.c_str(), item.tries_left));
    }
}

}  // namespace

void write_reply_body(RunContext& run, platform::FileStream& out, ReplyKind kind,
                      const ReplyItem& item, const NodeAddress& sender) {
    const Config& cfg = run.config;
    // There is no default case: a value outside the enumeration matches nothing and leaves the
    // body empty, which a test relies on. A new kind needs its own case here.
    switch (kind) {
        case LIST_ELECTIONS:
            election_list_body(run, out, sender, item.marks);
            break;
        case NOT_DEFINED:
            canned_or_default(run, out, cfg.text_not_defined,
                              sformat("%s is not defined. contact %s coordinator\n",
                                      item.text.c_str(), PROGRAM_NAME));
            // Separates the text from the list that follows, whether the text is the sysop's or
            // built in.
            out.write("\n");
            election_list_body(run, out, sender, item.marks);
            break;
        case LIST_CHOICES:
            choice_list_body(run, out, item.election);
            break;
        case BAD_CHOICE:
            canned_or_default(run, out, cfg.text_bad_choice,
                              "not a valid choice. send your ballot again.\n");
            out.write("\n");
            choice_list_body(run, out, item.election);
            break;
        case ALREADY_VOTED:
            canned_or_default(run, out, cfg.text_duplicate,
                              "you can't send two ballots! contact urnkeep coordinator\n");
            break;
        case NOT_VALIDATED:
            canned_or_default(run, out, cfg.text_not_validated,
                              "you are not validated. contact urnkeep coordinator\n");
            break;
        case RECEIPT:
            canned_or_default(run, out, cfg.text_receipt,
                              "your ballot was received and processed. thank you!\n");
            break;
        case TOO_LATE:
            // The dates come first and apart from the text, so a sysop's own text need not repeat
            // them.
            date_line(out, item.election);
            canned_or_default(run, out, cfg.text_too_late,
                              "your ballot arrived out of time and was not processed.\n"
                              "contact urnkeep coordinator\n");
            break;
        case TOO_SOON:
            date_line(out, item.election);
            canned_or_default(run, out, cfg.text_too_soon,
                              "your ballot arrived too soon and was not processed.\n"
                              "contact urnkeep coordinator or send it again\n");
            break;
        case HELP:
            // Calls include_text directly because the fallback is a series of lines plus
            // paragraphs that depend on the elections, not one string. The configured help
            // replaces both.
            if (!include_text(run.env.fs, out, cfg.text_help)) {
                for (const char* line : HELP_TEXT) out.write(line);
                help_for_options(out, cfg.elections);
            }
            break;
        case ENQUIRY:
            canned_or_default(run, out, cfg.text_enquiry, ENQUIRY_TEXT);
            enquiry_ballot(cfg, out, item);
            break;
        case WRONG_CODE:
            canned_or_default(run, out, cfg.text_wrong_code, WRONG_CODE_TEXT);
            wrong_code_tail(out, item);
            break;
    }
}

void list_elections(RunContext& run, platform::FileStream& out, const NodeAddress& sender,
                    const std::string& marks) {
    const std::vector<Election>& elections = run.config.elections;
    // The marks count only when there is exactly one for each election. Any other length, such as
    // the default empty string or two marks for three elections, drops them all, and may_vote
    // decides between '*' and ' '.
    for (size_t i = 0; i < elections.size(); ++i) {
        const Election& e = elections[i];
        // A mark of '?' (the lists that decide cannot be used now) shows no information, as a
        // ' ' does.
        const char mark =
            marks.size() == elections.size() ? marks[i] : (may_vote(e, sender) ? '*' : ' ');
        const bool votes = mark == '*';
        // ELECTION_UNLISTED_OK hides ELECTION_NULL_OK when both are set. Each alternative is eight
        // characters wide, so the dates stay in one column.
        const char* option = (e.flags & ELECTION_UNLISTED_OK) ? "(UnliOK)"
                             : (e.flags & ELECTION_NULL_OK)   ? "(NullOK)"
                                                              : "        ";
        // An election without an area shows "(null)" in the brackets; the check also keeps a
        // missing value from being dereferenced.
        out.write(sformat("\n(%c) %-8s %s%s %s [%s]\n", mark, e.name.c_str(),
                          (e.flags & ELECTION_PRIVATE) ? "(Pvt)" : "     ", option,
                          date_range(e).c_str(), e.area ? e.area->c_str() : "(null)"));
        // The mark is tested first, so the info text of an election closed to the sender is not
        // even opened, and the default line is left out too.
        if (votes && !include_text(run.env.fs, out, e.info_text)) {
            out.write("no information available. contact urnkeep coordinator.\n");
        }
        out.write("\n\n");
    }
}

void list_choices(platform::FileStream& out, const Election& e) {
    out.write(sformat("\n*** %s\n", e.name.c_str()));
    // An election without choices gives its heading alone.
    for (const std::string& c : e.choices) out.write(sformat("%s\n", c.c_str()));
}

}  // namespace urnkeep

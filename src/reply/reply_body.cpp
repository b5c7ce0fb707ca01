#include "reply/reply_body.h"

#include "config/lookup.h"
#include "msgbase/canned_text.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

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

// The canned text at `path`, or `fallback` when it is not configured or cannot be opened.
void canned_or_default(RunContext& run, platform::FileStream& out,
                       const std::optional<std::string>& path, const std::string& fallback) {
    if (!include_text(run.env.fs, out, path)) out.write(fallback);
}

void election_list_body(RunContext& run, platform::FileStream& out, const NodeAddress& sender) {
    canned_or_default(run, out, run.config.text_active, NO_INFORMATION);
    out.write("\n");
    list_elections(run, out, sender);
}

void choice_list_body(RunContext& run, platform::FileStream& out, const Election* e) {
    canned_or_default(run, out, run.config.text_choices, NO_INFORMATION);
    if (e) list_choices(out, *e);
}

void date_line(platform::FileStream& out, const Election* e) {
    if (!e) return;
    out.write(sformat("\n %-8s      %s\n\n", e->name.c_str(), date_range(*e).c_str()));
}

}  // namespace

void write_reply_body(RunContext& run, platform::FileStream& out, ReplyKind kind,
                      const ReplyItem& item, const NodeAddress& sender) {
    const Config& cfg = run.config;
    switch (kind) {
        case LIST_ELECTIONS:
            election_list_body(run, out, sender);
            break;
        case NOT_DEFINED:
            canned_or_default(run, out, cfg.text_not_defined,
                              sformat("%s is not defined. contact %s coordinator\n",
                                      item.text.c_str(), PROGRAM_NAME));
            out.write("\n");
            election_list_body(run, out, sender);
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
            if (!include_text(run.env.fs, out, cfg.text_help)) {
                for (const char* line : HELP_TEXT) out.write(line);
            }
            break;
    }
}

void list_elections(RunContext& run, platform::FileStream& out, const NodeAddress& sender) {
    for (const Election& e : run.config.elections) {
        bool votes = may_vote(e, sender);
        const char* option = (e.flags & ELECTION_UNLISTED_OK) ? "(UnliOK)"
                             : (e.flags & ELECTION_NULL_OK)   ? "(NullOK)"
                                                              : "        ";
        out.write(sformat("\n%s %-8s %s%s %s [%s]\n", votes ? "(*)" : "( )", e.name.c_str(),
                          (e.flags & ELECTION_PRIVATE) ? "(Pvt)" : "     ", option,
                          date_range(e).c_str(), e.area ? e.area->c_str() : "(null)"));
        if (votes && !include_text(run.env.fs, out, e.info_text)) {
            out.write("no information available. contact urnkeep coordinator.\n");
        }
        out.write("\n\n");
    }
}

void list_choices(platform::FileStream& out, const Election& e) {
    out.write(sformat("\n*** %s\n", e.name.c_str()));
    for (const std::string& c : e.choices) out.write(sformat("%s\n", c.c_str()));
}

}  // namespace urnkeep

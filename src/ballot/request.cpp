#include "ballot/request.h"

#include <cerrno>
#include <cstring>

#include "ballot/ballot_batch.h"
#include "ballot/ledger.h"
#include "ballot/reply_journal.h"
#include "config/address.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "driver/log.h"
#include "msgbase/dispose.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"

namespace urnkeep {

namespace {

// A log line holds at most this many characters.
constexpr size_t LOG_LINE_MAX = 199;

constexpr const char* MISSING_PASSWORD = "[missing_password]";

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

// Writes the header back over the start of the message file, to stable storage, through the
// handle it was read with.
bool write_header_back(platform::FileStream& f, const MsgHeader& h) {
    auto bytes = encode_header(h);
    bool written = f.write_at(0, bytes.data(), bytes.size());
    bool flushed = written && f.flush();
    return f.close() && flushed;
}

// The same for a message that is no longer open.
bool write_header_back(const std::string& path, const MsgHeader& h) {
    platform::FileStream f;
    if (!f.open(path, platform::OpenMode::UPDATE, false)) return false;
    return write_header_back(f, h);
}

}  // namespace

int leave_for_later(const std::string& path, MsgHeader h, uint16_t attribute) {
    h.Attribute = attribute;
    if (!write_header_back(path, h)) {
        int err = errno;
        log_text(sformat("can't take the received mark off %s. message left for the operator\n",
                         path.c_str()));
        log_reason(path, err);
        return 1;
    }
    log_text(sformat("%s not answered, left for a later run\n", path.c_str()));
    return -1;
}

std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n) {
    const size_t len = pattern.size();
    if (len > text.size()) return std::nullopt;
    const size_t last = std::min(n, text.size() - len);
    // A pattern that begins with a byte that has no case (a kludge's 0x01, "%") is looked for
    // from one occurrence of that byte to the next.
    const char first = pattern.empty() ? 'a' : pattern[0];
    const bool caseless = !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
    for (size_t pos = 0; pos <= last; ++pos) {
        if (caseless) {
            const void* hit = std::memchr(text.data() + pos, first, last - pos + 1);
            if (!hit) return std::nullopt;
            pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        }
        size_t i = 0;
        while (i < len && lower(text[pos + i]) == lower(pattern[i])) ++i;
        if (i == len) return pos + len;
    }
    return std::nullopt;
}

void skip_line(const std::string& body, size_t& pos) {
    const size_t end = body.size();
    while (pos < end && body[pos] != '\r' && body[pos] != '\n') ++pos;
    if (pos < end) ++pos;
    if (pos < end && body[pos] == '\n') ++pos;
}

void replace_char(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
}

int16_t kludge_point(const std::string& body, const char* kludge) {
    std::optional<size_t> at = find_text(body, kludge, body.size());
    if (!at) return 0;
    // Digits are read whole and wrap as a 16-bit value, as in address texts.
    uint16_t v = 0;
    for (size_t i = *at; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(body[i] - '0'));
    }
    return static_cast<int16_t>(v);
}

void derive_addresses(const MsgHeader& h, const std::string& body, NodeAddress& sender,
                      NodeAddress& dest) {
    const Config& cfg = config();
    const int16_t my_zone = cfg.my_address ? cfg.my_address->zone : 0;
    if (std::optional<size_t> intl = find_text(body, "\x01INTL", body.size())) {
        // "INTL <destination> <origin>"; the text ends with a NUL (c_str) wherever it stops.
        const char* p = body.c_str() + *intl;
        dest = parse_address(p);
        skip_blanks(p);
        skip_word(p);
        sender = parse_address(p);
    } else {
        sender = NodeAddress{my_zone, h.origNet, h.origNode, 0};
        dest = NodeAddress{my_zone, h.destNet, h.destNode, 0};
    }
    dest.point = kludge_point(body, "\x01TOPT ");
    sender.point = kludge_point(body,
                                "\x01"
                                "FMPT ");
}

Ballot parse_ballot(const std::string& body) {
    const char* text = body.c_str();
    size_t pos = 0;
    while (pos < body.size() && body[pos] == '\x01') skip_line(body, pos);
    std::string word = copy_word(text + pos);
    while (word.empty() && pos < body.size()) {
        skip_line(body, pos);
        word = copy_word(text + pos);
    }
    Ballot b;
    b.choice = word;
    // The password follows the first "!" of the ballot line or of a line after it.
    const char* bang = std::strchr(text + pos, '!');
    b.password = bang ? copy_word(bang + 1) : MISSING_PASSWORD;
    return b;
}

int handle_request(const std::string& path) {
    // Opened for update, so that the mark goes back through the same handle; a file that may
    // only be read is read all the same, and then cannot be marked. A file shorter than a
    // header is no message.
    OpenMessage m;
    if (!open_message(path, m) || !read_message_start(m)) return 0;
    return handle_request(m);
}

int handle_request(OpenMessage& m) {
    RequestRun run;
    int result = handle_request(m, run);
    return finish_requests(run) > 0 ? -1 : result;
}

namespace {

// What the handler decided for one request: the reply, and what happens once it is sent.
struct Answer {
    ReplyKind kind = HELP;
    ReplyItem item;
    std::string log;
    Election* ballot_for = nullptr;  // an accepted ballot of this election
    std::string line;                // its ledger line
    std::string failure_log;
};

Answer decide(const MsgHeader& h, const std::string& body, const NodeAddress& sender) {
    const std::string from = address_of(sender);
    const std::string subject = to_lower(header_text(h.subject, sizeof h.subject));
    Answer a;
    if (subject.find("%list") != std::string::npos) {
        a.kind = LIST_ELECTIONS;
        a.item = {"list"};
        a.log = sformat("processed list request from %s\n", from.c_str());
        return a;
    }
    if (subject.find("%help") != std::string::npos) {
        a.kind = HELP;
        a.item = {"help"};
        a.log = sformat("processed help request from %s\n", from.c_str());
        return a;
    }
    const std::string word = copy_word(subject.c_str() + (subject.rfind("re:", 0) == 0 ? 3 : 0));
    Election* e = find_election(word);
    if (!e) {
        a.kind = NOT_DEFINED;
        a.item = {word};
        a.log = sformat("%s : ERROR, not defined\n", word.c_str()) +
                sformat("sent list to %s\n", from.c_str());
        return a;
    }
    const char* name = e->name.c_str();
    if (!address_in_list(sender, e->valid) || address_in_list(sender, e->rejected)) {
        a.kind = NOT_VALIDATED;
        a.item = {e->name};
        a.log = sformat("%s : ERROR, %s not validated\n", name, from.c_str());
    } else if (has_voted(sender, *e)) {
        a.kind = ALREADY_VOTED;
        a.item = {e->name};
        a.log = sformat("%s : ERROR, %s already voted\n", name, from.c_str());
    } else if (find_text(body, "%list", body.size())) {
        a.kind = LIST_CHOICES;
        a.item = {e->name, e};
        a.log = sformat("%s : choice list request from %s\n", name, from.c_str());
    } else if (!on_or_after_today(e->end_date)) {
        a.kind = TOO_LATE;
        a.item = {e->name, e};
        a.log = sformat("%s : ERROR, %s voted too late\n", name, from.c_str());
    } else if (after_today(e->start_date)) {
        a.kind = TOO_SOON;
        a.item = {e->name, e};
        a.log = sformat("%s : ERROR, %s voted too soon\n", name, from.c_str());
    } else {
        Ballot b = parse_ballot(body);
        if (!find_choice(b.choice, e->choices) &&
            !(e->flags & (ELECTION_NULL_OK | ELECTION_UNLISTED_OK))) {
            a.kind = BAD_CHOICE;
            a.item = {e->name, e};
            a.log = sformat("%s : ERROR, choice not defined\n", name) +
                    sformat("sent choice list to %s\n", from.c_str());
        } else {
            std::string voter = header_text(h.fromUserName, sizeof h.fromUserName);
            replace_char(voter, ' ', '_');
            a.kind = RECEIPT;
            a.item = {e->name};
            a.ballot_for = e;
            a.line = ballot_line(b.choice, voter, sender, b.password);
            a.failure_log =
                sformat("%s : ERROR, ballot of %s (%s) not recorded, ledger not written\n", name,
                        printable(voter).c_str(), from.c_str());
            // Both lines in one call: one write to the log.
            a.log = sformat("%s : ballot received from %s\n", name, from.c_str()) +
                    ballot_log_line(b.choice, b.password);
        }
    }
    return a;
}

}  // namespace

int handle_request(OpenMessage& m, RequestRun& run) {
    Config& cfg = config();
    const std::string& path = m.path;
    read_message_rest(m);
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return 0;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return 0;

    Answer a = decide(h, body, sender);
    const uint16_t received_as = h.Attribute;
    auto not_answered = [&] {
        log_text(sformat("%s not answered, left for a later run\n", path.c_str()));
        return -1;
    };

    // The journal learns of the reply before its file exists, and the file exists (empty)
    // before the message is marked received: a run stopped anywhere leaves the next run a
    // reply it can name or remove, and never a marked request it knows nothing of.
    JournalEntry entry;
    entry.ballot = a.ballot_for != nullptr;
    entry.message = path;
    entry.identity = header_identity(m.bytes.substr(0, MSG_HEADER_SIZE));
    entry.received_as = received_as;
    if (run.reply_dir.empty() && cfg.netmail_dir && !cfg.netmail_dir->empty())
        run.reply_dir = platform::host_path(*cfg.netmail_dir);
    entry.temp = platform::new_temp_name(run.reply_dir, 'r');
    if (a.ballot_for) {
        // Looked at for the batch's first ballot of the election (opened again if the file was
        // removed or replaced); the batch checks once that it still is before it writes.
        if (!batch_holds(run, *a.ballot_for) && !ledger_ready(*a.ballot_for)) {
            int err = errno;
            log_text(a.failure_log);
            log_reason(ledger_path(*a.ballot_for), err);
            return not_answered();
        }
        entry.election = a.ballot_for->name;
        entry.offset = next_ledger_offset(run, *a.ballot_for);
        entry.line = a.line;
    }
    if (!journal_add(run.journal, entry) && a.ballot_for) return not_answered();
    platform::FileStream reply;
    if (!reply.open(entry.temp, platform::OpenMode::CREATE_TEMP, false)) {
        int err = errno;
        log_text(sformat("can't open %s. receipt not sent\n", entry.temp.c_str()));
        log_reason(entry.temp, err);
        return not_answered();
    }

    // Marked received before the reply is written, so that it is never answered twice; a
    // message that cannot be marked is left for the operator.
    h.Attribute |= ATTR_RECD;
    if (!write_header_back(m.file, h)) {
        int err = errno;
        reply.close();
        platform::remove_file(entry.temp);
        log_text(sformat("can't mark %s received. message not handled\n", path.c_str()));
        log_reason(path, err);
        return 0;
    }
    // A reply that cannot be written leaves the message to a later run, unanswered and
    // unmarked, instead of disposing of it as if it had been answered. The mark goes first, so
    // that a stop in between leaves a reply to remove, never a marked request without one.
    std::optional<PreparedReply> prepared =
        prepare_reply_at(reply, entry.temp, a.kind, a.item, h, sender);
    if (!prepared) return leave_for_later(path, h, received_as);
    if (a.ballot_for) {
        PendingBallot b;
        b.election = a.ballot_for;
        b.path = path;
        b.header = h;
        b.received_as = received_as;
        b.receipt = std::move(*prepared);
        b.line = a.line;
        b.log = a.log;
        b.failure_log = a.failure_log;
        add_ballot(run, std::move(b));
        return 1;
    }
    if (!publish_reply(*prepared, false)) {
        int result = leave_for_later(path, h, received_as);
        discard_reply(*prepared);
        return result;
    }
    log_text(a.log);
    dispose_answered(path, nullptr);
    if (run.ballots.empty()) journal_clear(run.journal);
    write_batch_if_due(run);
    return 1;
}

void dispose_answered(const std::string& path, Election* ballot_for) {
    // A ballot moved into its election's own directory is done with: the general disposal
    // would only skip a number of the general move directory. One that did not get there goes
    // through the general disposal like every handled message.
    if (ballot_for && ballot_for->move_dir &&
        move_to_directory(path, *ballot_for->move_dir, ballot_for->move_last))
        return;
    dispose_message(path);
}

}  // namespace urnkeep

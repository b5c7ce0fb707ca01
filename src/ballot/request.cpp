#include "ballot/request.h"

#include <cerrno>
#include <cstring>

#include "ballot/ballot_batch.h"
#include "ballot/classify_request.h"
#include "ballot/confirmation_code.h"
#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/reply_journal.h"
#include "config/address.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "msgbase/dispose.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/random_source.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"

namespace urnkeep {

namespace {

constexpr const char* MISSING_PASSWORD = "[missing_password]";

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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

RequestOutcome leave_for_later(const std::string& path, MsgHeader h, uint16_t attribute) {
    h.Attribute = attribute;
    if (!write_header_back(path, h)) {
        int err = errno;
        log_text(sformat("can't take the received mark off %s. message left for the operator\n",
                         path.c_str()));
        log_reason(path, err);
        return RequestOutcome::HANDLED;
    }
    log_text(sformat("%s not answered, left for a later run\n", path.c_str()));
    return RequestOutcome::LEFT_FOR_LATER;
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

RequestOutcome handle_request(const std::string& path) {
    // Opened for update, so that the mark goes back through the same handle; a file that may
    // only be read is read all the same, and then cannot be marked. A file shorter than a
    // header is no message.
    OpenMessage m;
    if (!open_message(path, m) || !read_message_start(m)) return RequestOutcome::PASSED_OVER;
    return handle_request(m);
}

RequestOutcome handle_request(OpenMessage& m) {
    RequestRun run;
    RequestOutcome outcome = handle_request(m, run);
    return finish_requests(run) > 0 ? RequestOutcome::LEFT_FOR_LATER : outcome;
}

RequestOutcome handle_request(OpenMessage& m, RequestRun& run) {
    const Config& cfg = config();
    read_message_rest(m);
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return RequestOutcome::PASSED_OVER;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return RequestOutcome::PASSED_OVER;

    VoterLookup lookup;
    if (run.lists)
        lookup.listed = [&](const Election& e) { return listed_vote(run.lists(), e, sender); };
    int store_error = 0;
    lookup.pending = [&](const Election& e) {
        const PendingBook* book = pending_book(pending_state(run, e), e);
        if (!book) store_error = errno;
        return book;
    };
    RequestDecision d = classify_request(
        h, body, sender, cfg.elections, today(),
        [&sender](const Election& e) { return has_voted(sender, e) != 0; }, lookup);
    switch (d.waiting) {
        case Waiting::NO:
            break;
        case Waiting::LISTS:
            // Said once for the whole scan (scan_switch), not for each request.
            if (run.lists)
                ++run.waiting_for_lists[waiting_reason(run.lists(), sender)][d.election->name];
            return RequestOutcome::LEFT_FOR_LATER;
        case Waiting::STORE: {
            const std::string path = pending_path(*d.election);
            log_text(sformat("can't read %s, %s left for the next scan\n", path.c_str(),
                             m.path.c_str()));
            log_reason(path, store_error);
            return RequestOutcome::LEFT_FOR_LATER;
        }
    }
    return answer_request(m, h, sender, d, run);
}

RequestOutcome answer_request(OpenMessage& m, MsgHeader h, const NodeAddress& sender,
                              const RequestDecision& d, RequestRun& run) {
    const std::string& path = m.path;
    const Election* ballot_for = accepts_ballot(d) ? d.election : nullptr;
    const uint16_t received_as = h.Attribute;
    auto not_answered = [&] {
        log_text(sformat("%s not answered, left for a later run\n", path.c_str()));
        return RequestOutcome::LEFT_FOR_LATER;
    };
    // Once a batch of this run has been taken back the disk is failing: every later request
    // waits too, so that no voter's later ballot is answered before an earlier one that waits.
    if (run.taken_back > 0) return not_answered();
    // A message that may not be written cannot be marked: it is left, before anything is
    // written for it, and tried again by every later scan until the operator mends it.
    if (m.read_only) {
        log_text(sformat("can't mark %s received. message not handled\n", path.c_str()));
        log_reason(path, m.read_only);
        return RequestOutcome::LEFT_FOR_LATER;
    }

    // The journal learns of the reply before its file exists; the reply is written whole
    // before the batch marks the message, and named after: a run stopped anywhere leaves the
    // next run a reply it can name or remove, and never a marked request it knows nothing of.
    JournalEntry entry;
    entry.kind = ballot_for ? JournalKind::BALLOT : JournalKind::REPLY;
    entry.message = path;
    entry.identity = header_identity(m.bytes.substr(0, MSG_HEADER_SIZE));
    entry.received_as = received_as;
    if (run.reply_dir.empty() && config().netmail_dir && !config().netmail_dir->empty())
        run.reply_dir = platform::host_path(*config().netmail_dir);
    entry.temp = platform::new_temp_name(run.reply_dir, 'r');
    if (ballot_for) {
        // Looked at for the batch's first ballot of the election (opened again if the file was
        // removed or replaced); the batch checks once that it still is before it writes.
        if (!batch_holds(run, *ballot_for) && !ledger_ready(*ballot_for)) {
            int err = errno;
            log_text(d.failure_log);
            log_reason(ledger_path(*ballot_for), err);
            return not_answered();
        }
        entry.election = ballot_for->name;
        entry.offset = next_ledger_offset(run, *ballot_for);
        entry.line = d.line;
    }
    // A ballot that waits for confirmation, a wrong code: a line of the election's pending
    // store, written with the batch after the ledgers.
    const Election* pending_for =
        d.election && (d.kind == ENQUIRY || !d.pending_line.empty()) ? d.election : nullptr;
    std::string pending_line = d.pending_line;
    ReplyItem item = d.item;
    if (pending_for) {
        const std::string store = pending_path(*pending_for);
        if (!batch_holds_pending(run, *pending_for) &&
            !pending_ready(pending_state(run, *pending_for), *pending_for)) {
            int err = errno;
            log_text(sformat("can't open %s\n", store.c_str()));
            log_reason(store, err);
            return not_answered();
        }
        if (d.kind == ENQUIRY) {
            platform::KernelRandom kernel;
            platform::Result<ConfirmationCode> code = draw_code(run.random ? *run.random : kernel);
            if (!code.ok()) {
                log_text(sformat("can't draw a confirmation code for %s: %s\n", path.c_str(),
                                 code.status.text().c_str()));
                return not_answered();
            }
            pending_line = pending_entry(d.pending_seq, sender, code.value, d.line);
            item.code = code_text(code.value);
        }
        // Unless it records a ballot in the ledger, the reply is due once its line is in the
        // store: the entry names the line by its length and check value, never by its text.
        if (!ballot_for) {
            const std::string bytes = pending_line + LEDGER_LINE_END;
            entry.kind = JournalKind::PENDING;
            entry.election = pending_for->name;
            entry.offset = next_pending_offset(run, *pending_for);
            entry.length = static_cast<long>(bytes.size());
            entry.check = store_line_check(bytes);
        }
    }
    // Without its entry no request is answered: a run stopped later could not tell whether
    // it was.
    if (!journal_add(run.journal, entry)) return not_answered();
    platform::FileStream reply;
    if (!reply.open(entry.temp, platform::OpenMode::CREATE_TEMP, false)) {
        int err = errno;
        log_text(sformat("can't open %s. receipt not sent\n", entry.temp.c_str()));
        log_reason(entry.temp, err);
        return not_answered();
    }
    // A reply that cannot be written leaves the message to a later run, unanswered and
    // unmarked, instead of disposing of it as if it had been answered.
    h.Attribute |= ATTR_RECD;
    std::optional<PreparedReply> prepared =
        prepare_reply_at(reply, entry.temp, d.kind, item, h, sender);
    if (!prepared) return not_answered();
    PendingRequest p;
    p.election = ballot_for;
    p.path = path;
    p.file = std::move(m.file);
    p.header = h;
    p.received_as = received_as;
    p.reply = std::move(*prepared);
    p.line = ballot_for ? d.line : "";
    p.pending_for = pending_for;
    p.pending_line = pending_line;
    p.log = d.log;
    p.failure_log = d.failure_log;
    add_request(run, std::move(p));
    return RequestOutcome::HANDLED;
}

void dispose_answered(const std::string& path, const Election* ballot_for, ReplyJournal* journal) {
    // A copy to another file system is noted in the journal, forced, before it is made.
    CopyNote note;
    if (journal) {
        note = [journal](const std::string& src, const std::string& head, const std::string& temp,
                         const std::string& dst) {
            JournalEntry e;
            e.kind = JournalKind::MOVE;
            e.message = src;
            e.identity = header_identity(head);
            e.temp = temp;
            e.destination = dst;
            return journal_add(*journal, e) && journal_force(*journal);
        };
    }
    // A ballot moved into its election's own directory is done with: the general disposal
    // would only skip a number of the general move directory. One that did not get there goes
    // through the general disposal like every handled message.
    if (ballot_for && ballot_for->move_dir &&
        move_to_directory(path, *ballot_for->move_dir, election_state(*ballot_for).move_last,
                          platform::rename_file, note))
        return;
    dispose_message(path, note);
}

}  // namespace urnkeep

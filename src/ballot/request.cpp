#include "ballot/request.h"

#include <cstring>

#include "ballot/ballot_batch.h"
#include "ballot/classify_request.h"
#include "ballot/ledger.h"
#include "ballot/reply_journal.h"
#include "config/address.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "msgbase/dispose.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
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
platform::Status write_header_back(platform::FileStream& f, const MsgHeader& h) {
    auto bytes = encode_header(h);
    platform::Status s = f.write_at(0, bytes.data(), bytes.size());
    if (s.ok()) s = f.flush();
    platform::Status closed = f.close();
    return s.ok() ? closed : s;
}

// The same for a message that is no longer open.
platform::Status write_header_back(platform::FileSystem& fs, const std::string& path,
                                   const MsgHeader& h) {
    platform::FileStream f;
    if (platform::Status s = f.open(fs, path, platform::OpenMode::UPDATE, false); !s.ok()) return s;
    return write_header_back(f, h);
}

}  // namespace

RequestOutcome leave_for_later(RunContext& run, const std::string& path, MsgHeader h,
                               uint16_t attribute) {
    h.Attribute = attribute;
    if (platform::Status s = write_header_back(run.env.fs, path, h); !s.ok()) {
        log_failure(run.log,
                    sformat("can't take the received mark off %s. message left for the operator",
                            path.c_str()),
                    s);
        return RequestOutcome::HANDLED;
    }
    log_text(run.log, sformat("%s not answered, left for a later run\n", path.c_str()));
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

void derive_addresses(const MsgHeader& h, const std::string& body, int16_t my_zone,
                      NodeAddress& sender, NodeAddress& dest) {
    if (std::optional<size_t> intl = find_text(body, "\x01INTL", body.size())) {
        // "INTL <destination> <origin>"; the text ends with a NUL (c_str) wherever it stops.
        const char* p = body.c_str() + *intl;
        dest = parse_address(p, my_zone);
        skip_blanks(p);
        skip_word(p);
        sender = parse_address(p, my_zone);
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

RequestOutcome handle_request(RunContext& run, const std::string& path) {
    // Opened for update, so that the mark goes back through the same handle; a file that may
    // only be read is read all the same, and then cannot be marked. A file shorter than a
    // header is no message.
    OpenMessage m;
    if (!open_message(run.env.fs, path, m).ok() || !read_message_start(m))
        return RequestOutcome::PASSED_OVER;
    return handle_request(run, m);
}

RequestOutcome handle_request(RunContext& run, OpenMessage& m) {
    RequestRun requests;
    RequestOutcome outcome = handle_request(run, requests, m);
    return finish_requests(run, requests) > 0 ? RequestOutcome::LEFT_FOR_LATER : outcome;
}

RequestOutcome handle_request(RunContext& run, RequestRun& requests, OpenMessage& m) {
    const Config& cfg = run.config;
    read_message_rest(m);
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return RequestOutcome::PASSED_OVER;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, cfg.my_address->zone, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return RequestOutcome::PASSED_OVER;

    auto voted = [&](const Election& e) {
        return has_voted(run.env.fs, scan_ledger(run, requests, e), sender) != 0;
    };
    RequestDecision d =
        classify_request(h, body, sender, cfg.elections, today(run.env.clock.now()), voted);
    return answer_request(run, requests, m, h, sender, d);
}

RequestOutcome answer_request(RunContext& run, RequestRun& requests, OpenMessage& m, MsgHeader h,
                              const NodeAddress& sender, const RequestDecision& d) {
    platform::FileSystem& fs = run.env.fs;
    const Config& cfg = run.config;
    const std::string& path = m.path;
    const Election* ballot_for = accepts_ballot(d) ? d.election : nullptr;
    const uint16_t received_as = h.Attribute;
    auto not_answered = [&] {
        log_text(run.log, sformat("%s not answered, left for a later run\n", path.c_str()));
        return RequestOutcome::LEFT_FOR_LATER;
    };
    // Once a batch of this scan has been taken back the disk is failing: every later request
    // waits too, so that no voter's later ballot is answered before an earlier one that waits.
    if (requests.taken_back > 0) return not_answered();
    // A message that may not be written cannot be marked: it is left, before anything is
    // written for it, and tried again by every later scan until the operator mends it.
    if (!m.read_only.ok()) {
        log_failure(run.log, sformat("can't mark %s received. message not handled", path.c_str()),
                    m.read_only);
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
    if (requests.reply_dir.empty() && cfg.netmail_dir && !cfg.netmail_dir->empty())
        requests.reply_dir = platform::host_path(fs, *cfg.netmail_dir);
    entry.temp = platform::new_temp_name(run.env, requests.reply_dir, 'r');
    if (ballot_for) {
        // Looked at for the batch's first ballot of the election (opened again if the file was
        // removed or replaced); the batch checks once that it still is before it writes.
        if (!batch_holds(requests, *ballot_for)) {
            if (platform::Status s = ledger_ready(fs, scan_ledger(run, requests, *ballot_for));
                !s.ok()) {
                log_failure(run.log, d.failure_log, s.about(ledger_path(cfg, *ballot_for)));
                return not_answered();
            }
        }
        entry.election = ballot_for->name;
        entry.offset = next_ledger_offset(run, requests, *ballot_for);
        entry.line = d.line;
    }
    // Without its entry no request is answered: a run stopped later could not tell whether
    // it was.
    if (!journal_add(run, requests.journal, entry).ok()) return not_answered();
    platform::FileStream reply;
    if (platform::Status s = reply.open(fs, entry.temp, platform::OpenMode::CREATE_TEMP, false);
        !s.ok()) {
        platform::console_write(sformat("Error opening %s.\n\r", entry.temp.c_str()));
        log_failure(run.log, sformat("can't open %s. receipt not sent", entry.temp.c_str()), s);
        return not_answered();
    }
    // A reply that cannot be written leaves the message to a later run, unanswered and
    // unmarked, instead of disposing of it as if it had been answered.
    h.Attribute |= ATTR_RECD;
    platform::Result<PreparedReply> prepared =
        prepare_reply_at(run, reply, entry.temp, d.kind, d.item, h, sender);
    if (!prepared.ok()) return not_answered();
    PendingRequest p;
    p.election = ballot_for;
    p.path = path;
    p.file = std::move(m.file);
    p.header = h;
    p.received_as = received_as;
    p.reply = std::move(prepared.value);
    p.line = d.line;
    p.log = d.log;
    p.failure_log = d.failure_log;
    add_request(run, requests, std::move(p));
    return RequestOutcome::HANDLED;
}

void dispose_answered(RunContext& run, const std::string& path, const Election* ballot_for,
                      ReplyJournal* journal) {
    // A copy to another file system is noted in the journal, forced, before it is made.
    CopyNote note;
    if (journal) {
        note = [&run, journal](const std::string& src, const std::string& head,
                               const std::string& temp, const std::string& dst) {
            JournalEntry e;
            e.kind = JournalKind::MOVE;
            e.message = src;
            e.identity = header_identity(head);
            e.temp = temp;
            e.destination = dst;
            platform::Status s = journal_add(run, *journal, e);
            return s.ok() ? journal_force(run, *journal) : s;
        };
    }
    // A ballot moved into its election's own directory is done with: the general disposal
    // would only skip a number of the general move directory. One that did not get there goes
    // through the general disposal like every handled message.
    if (ballot_for && ballot_for->move_dir &&
        move_to_directory(run, path, *ballot_for->move_dir,
                          run.state.election_move_last[ballot_for->name], platform::rename_file,
                          note))
        return;
    dispose_message(run, path, note);
}

}  // namespace urnkeep

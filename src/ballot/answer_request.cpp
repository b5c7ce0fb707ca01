#include "ballot/answer_request.h"

#include "ballot/ballot_batch.h"
#include "ballot/confirmation_code.h"
#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/reply_journal.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/random_source.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"

namespace urnkeep {

namespace {

RequestOutcome not_answered(RunContext& run, const std::string& path) {
    log_text(run.log, sformat("%s not answered, left for a later run\n", path.c_str()));
    return RequestOutcome::LEFT_FOR_LATER;
}

// The journal entry of the request, and the temporary name its reply is to be written under.
JournalEntry entry_for(RunContext& run, RequestRun& requests, const OpenMessage& m,
                       uint16_t received_as, const Election* ballot_for) {
    JournalEntry entry;
    entry.kind = ballot_for ? JournalKind::BALLOT : JournalKind::REPLY;
    entry.message = m.path;
    entry.identity = header_identity(m.bytes.substr(0, MSG_HEADER_SIZE));
    entry.received_as = received_as;
    const Config& cfg = run.config;
    if (requests.reply_dir.empty() && cfg.netmail_dir && !cfg.netmail_dir->empty())
        requests.reply_dir = platform::host_path(run.env.fs, *cfg.netmail_dir);
    entry.temp = platform::new_temp_name(run.env, requests.reply_dir, 'r');
    return entry;
}

// For the batch's first ballot of the election its ledger is looked at (opened again if the
// file was removed or replaced); the batch checks once that it still is before it writes.
// False, logged with the ballot's own failure line, when it cannot take the ballot.
bool ledger_takes(RunContext& run, RequestRun& requests, const Election& e,
                  const RequestDecision& d) {
    if (batch_holds(requests, e)) return true;
    platform::Status s = ledger_ready(run.env.fs, scan_ledger(run, requests, e));
    if (s.ok()) return true;
    log_failure(run.log, d.failure_log, s.about(ledger_path(run.config, e)));
    return false;
}

// The reply written whole under the entry's temporary name, `marked` being the request's
// header as the batch is to mark it. A reply that cannot be written leaves the request to a
// later run, unanswered and unmarked, instead of disposing of it as if it had been answered.
platform::Result<PreparedReply> write_reply(RunContext& run, const JournalEntry& entry,
                                            const RequestDecision& d, const ReplyItem& item,
                                            const MsgHeader& marked, const NodeAddress& sender) {
    platform::FileStream reply;
    if (platform::Status s =
            reply.open(run.env.fs, entry.temp, platform::OpenMode::CREATE_TEMP, false);
        !s.ok()) {
        platform::console_write(sformat("Error opening %s.\n\r", entry.temp.c_str()));
        log_failure(run.log, sformat("can't open %s. receipt not sent", entry.temp.c_str()), s);
        return {{}, s};
    }
    return prepare_reply_at(run, reply, entry.temp, entry.name, d.kind, item, marked, sender);
}

// A request whose reply speaks of a line of the election's pending store: a ballot that waits
// for confirmation (its code drawn now) or a wrong code. Makes the line and, unless the request
// records a ballot in the ledger, names it in the journal entry by its length and check value,
// never by its text. False, logged, when the store cannot take it or no code can be drawn.
bool pending_line_for(RunContext& run, RequestRun& requests, const Election& e,
                      const RequestDecision& d, const NodeAddress& sender, JournalEntry& entry,
                      std::string& line, ReplyItem& item) {
    PendingStore& store = scan_pending(run, requests, e);
    if (!batch_holds_pending(requests, e)) {
        if (platform::Status s = pending_ready(run.env.fs, store); !s.ok()) {
            log_failure(run.log, sformat("can't open %s", store.path.c_str()), s);
            return false;
        }
    }
    line = d.pending_line;
    if (d.kind == ENQUIRY) {
        platform::KernelRandom kernel;
        platform::Result<ConfirmationCode> code =
            draw_code(requests.random ? *requests.random : kernel);
        if (!code.ok()) {
            log_failure(run.log,
                        sformat("can't draw a confirmation code for %s", entry.message.c_str()),
                        code.status);
            return false;
        }
        line = pending_entry(d.pending_seq, sender, code.value, d.line);
        item.code = code_text(code.value);
    }
    if (entry.kind == JournalKind::BALLOT) return true;
    const std::string bytes = line + LEDGER_LINE_END;
    entry.kind = JournalKind::PENDING;
    entry.election = e.name;
    entry.offset = next_pending_offset(run, requests, e);
    entry.length = static_cast<long>(bytes.size());
    entry.check = store_line_check(bytes);
    return true;
}

// The request as it waits for the batch: its file still open for the mark, its header as it
// is to be marked (`marked`), its reply written whole, the lines it is to add to its election's
// ledger or pending store.
PendingRequest waiting(OpenMessage& m, const MsgHeader& marked, uint16_t received_as,
                       const Election* ballot_for, const Election* pending_for,
                       std::string pending_line, PreparedReply reply, const RequestDecision& d,
                       const JournalEntry& entry) {
    PendingRequest p;
    p.entry = entry;
    p.election = ballot_for;
    p.path = m.path;
    p.file = std::move(m.file);
    p.header = marked;
    p.received_as = received_as;
    p.reply = std::move(reply);
    p.line = ballot_for ? d.line : "";
    p.pending_for = pending_for;
    p.pending_line = std::move(pending_line);
    p.log = d.log;
    p.failure_log = d.failure_log;
    return p;
}

}  // namespace

RequestOutcome answer_request(RunContext& run, RequestRun& requests, OpenMessage& m, MsgHeader h,
                              const NodeAddress& sender, const RequestDecision& d) {
    const Election* ballot_for = accepts_ballot(d) ? d.election : nullptr;
    const uint16_t received_as = h.Attribute;
    // Once a batch of this scan has been taken back the disk is failing: every later request
    // waits too, so that no voter's later ballot is answered before an earlier one that waits.
    if (requests.taken_back > 0) return not_answered(run, m.path);
    // A message that may not be written cannot be marked: it is left, before anything is
    // written for it, and tried again by every later scan until the operator mends it.
    if (!m.read_only.ok()) {
        log_failure(run.log, sformat("can't mark %s received. message not handled", m.path.c_str()),
                    m.read_only);
        return RequestOutcome::LEFT_FOR_LATER;
    }

    // The journal learns of the reply before its file exists; the reply is written whole
    // before the batch marks the message, and named after: a run stopped anywhere leaves the
    // next run a reply it can name or remove, and never a marked request it knows nothing of.
    JournalEntry entry = entry_for(run, requests, m, received_as, ballot_for);
    if (ballot_for) {
        if (!ledger_takes(run, requests, *ballot_for, d)) return not_answered(run, m.path);
        entry.election = ballot_for->name;
        entry.offset = next_ledger_offset(run, requests, *ballot_for);
        entry.line = d.line;
    }
    // A ballot that waits for confirmation, a wrong code: a line of the election's pending
    // store, written with the batch after the ledgers.
    const Election* pending_for =
        d.election && (d.kind == ENQUIRY || !d.pending_line.empty()) ? d.election : nullptr;
    std::string pending_line;
    ReplyItem item = d.item;
    if (pending_for &&
        !pending_line_for(run, requests, *pending_for, d, sender, entry, pending_line, item))
        return not_answered(run, m.path);
    // The reply's message name is taken now and noted with its entry, so that a run after a
    // power failure knows where to look for it.
    entry.name = next_reply_path(run);
    // Without its entry no request is answered: a run stopped later could not tell whether
    // it was.
    if (!journal_add(run, requests.journal, entry).ok()) return not_answered(run, m.path);
    h.Attribute |= ATTR_RECD;
    platform::Result<PreparedReply> prepared = write_reply(run, entry, d, item, h, sender);
    if (!prepared.ok()) return not_answered(run, m.path);

    add_request(run, requests,
                waiting(m, h, received_as, ballot_for, pending_for, std::move(pending_line),
                        std::move(prepared.value), d, entry));
    return RequestOutcome::HANDLED;
}

}  // namespace urnkeep

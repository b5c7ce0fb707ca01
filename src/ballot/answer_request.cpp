#include "ballot/answer_request.h"

#include "ballot/ballot_batch.h"
#include "ballot/ledger.h"
#include "ballot/reply_journal.h"
#include "log/log.h"
#include "platform/format.h"
#include "platform/host_path.h"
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
                                            const RequestDecision& d, const MsgHeader& marked,
                                            const NodeAddress& sender) {
    platform::FileStream reply;
    if (platform::Status s =
            reply.open(run.env.fs, entry.temp, platform::OpenMode::CREATE_TEMP, false);
        !s.ok()) {
        log_failure(run.log, sformat("can't open %s. receipt not sent", entry.temp.c_str()), s);
        return {{}, s};
    }
    return prepare_reply_at(run, reply, entry.temp, d.kind, d.item, marked, sender);
}

// The request as it waits for the batch: its file still open for the mark, its header as it
// is to be marked (`marked`), its reply written whole.
PendingRequest waiting(OpenMessage& m, const MsgHeader& marked, uint16_t received_as,
                       const Election* ballot_for, PreparedReply reply, const RequestDecision& d) {
    PendingRequest p;
    p.election = ballot_for;
    p.path = m.path;
    p.file = std::move(m.file);
    p.header = marked;
    p.received_as = received_as;
    p.reply = std::move(reply);
    p.line = d.line;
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
    // Without its entry no request is answered: a run stopped later could not tell whether
    // it was.
    if (!journal_add(run, requests.journal, entry).ok()) return not_answered(run, m.path);
    h.Attribute |= ATTR_RECD;
    platform::Result<PreparedReply> prepared = write_reply(run, entry, d, h, sender);
    if (!prepared.ok()) return not_answered(run, m.path);

    add_request(run, requests,
                waiting(m, h, received_as, ballot_for, std::move(prepared.value), d));
    return RequestOutcome::HANDLED;
}

}  // namespace urnkeep

#include "ballot/ballot_batch.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ballot/ledger.h"
#include "ballot/request.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Writes the header back over the start of the message file through the handle it was read
// with, and closes it.
bool write_mark(PendingRequest& p) {
    auto bytes = encode_header(p.header);
    bool written = p.file.write_at(0, bytes.data(), bytes.size()) && p.file.flush();
    int err = errno;
    bool closed = p.file.close();
    errno = err;
    return closed && written;
}

// Takes back every request of a batch: the first `marked` lose their mark, no reply is
// named, each is logged as left for a later run.
int take_back(RequestRun& run, std::vector<PendingRequest>& batch, size_t marked) {
    for (size_t i = 0; i < batch.size(); ++i) {
        PendingRequest& p = batch[i];
        if (i < marked) {
            leave_for_later(p.path, p.header, p.received_as);
        } else {
            p.file.close();
            log_text(sformat("%s not answered, left for a later run\n", p.path.c_str()));
        }
        discard_reply(p.reply);
    }
    journal_clear(run.journal);
    run.taken_back += static_cast<int>(batch.size());
    return static_cast<int>(batch.size());
}

}  // namespace

bool batch_holds(const RequestRun& run, const Election& e) {
    return std::any_of(run.pending.begin(), run.pending.end(),
                       [&](const PendingRequest& p) { return p.election == &e; });
}

long next_ledger_offset(const RequestRun& run, const Election& e) {
    const LedgerWriter* w = election_state(e).ledger.get();
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingRequest& p : run.pending) {
        if (p.election == &e) at += static_cast<long>(p.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_request(RequestRun& run, PendingRequest request) {
    std::time_t now = platform::file_clock_now();
    if (run.pending.empty()) run.started = now;
    if (request.election) note_ballot(*request.election, request.line);
    run.pending.push_back(std::move(request));
    if (run.pending.size() >= BATCH_BALLOTS || now - run.started >= BATCH_SECONDS) write_batch(run);
}

void write_batch_if_due(RequestRun& run) {
    if (!run.pending.empty() && platform::file_clock_now() - run.started >= BATCH_SECONDS)
        write_batch(run);
}

int write_batch(RequestRun& run) {
    if (run.pending.empty()) return 0;
    std::vector<PendingRequest> batch = std::move(run.pending);
    run.pending.clear();
    // The ledgers of the batch, in the order of their first ballot, each written once.
    std::vector<const Election*> elections;
    for (const PendingRequest& p : batch) {
        if (p.election &&
            std::find(elections.begin(), elections.end(), p.election) == elections.end())
            elections.push_back(p.election);
    }
    auto forget_voters = [&] {
        // Lines that were noted in the index and are not in the ledger: it is read again.
        for (const Election* e : elections) election_state(*e).voters = VoterIndex{};
    };

    // The entries first: a mark that reaches the disk must find its entry there, or a power
    // failure could leave the request marked with no reply and nothing to tell the next run.
    if (!journal_force(run.journal)) {
        int err = errno;
        log_text(sformat("can't force %s to disk: requests are left for a later run\n",
                         journal_path().c_str()));
        log_reason(journal_path(), err);
        forget_voters();
        return take_back(run, batch, 0);
    }
    // Marked received before any reply is named, so that none is answered twice.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (write_mark(batch[i])) continue;
        int err = errno;
        log_text(sformat("can't mark %s received. message not handled\n", batch[i].path.c_str()));
        log_reason(batch[i].path, err);
        forget_voters();
        // The one whose write failed may hold part of its mark: it is written back too.
        return take_back(run, batch, i + 1);
    }

    bool written = true;
    int failure = 0;                                     // the system's reason when not written
    std::vector<std::pair<const Election*, long>> done;  // with the size each had before
    for (const Election* e : elections) {
        std::string lines;
        for (const PendingRequest& p : batch) {
            if (p.election == e) lines += p.line + "\n";
        }
        // The offsets in the journal hold only while the file is the one they were taken in;
        // a ledger that did not exist when they were taken is created now, empty.
        LedgerWriter* w = election_state(*e).ledger.get();
        const long expected = w ? w->size : 0;
        if (!w) w = open_ledger(*e);
        long size = w ? w->file.linked_size() : -1;
        if (!w || size != expected) {
            failure = w ? ESTALE : errno;
            take_back_lines(*e, -1);  // not the file the offsets were taken in
            written = false;
            break;
        }
        long before = w->size;
        if (!write_ballot_lines(*e, lines)) {
            failure = errno;
            written = false;
            break;
        }
        done.emplace_back(e, before);
    }
    if (!written) {
        // The ledgers are cut back first: a run stopped during the take-back leaves receipts
        // whose ballots are not in the ledger, which the next run removes with their marks.
        for (auto& [e, before] : done) take_back_lines(*e, before);
        forget_voters();
        for (PendingRequest& p : batch) {
            if (!p.election) continue;
            log_text(p.failure_log);
            log_reason(ledger_path(*p.election), failure);
        }
        return take_back(run, batch, batch.size());
    }

    std::string log;
    int left = 0;
    for (PendingRequest& p : batch) {
        // Only a failed rename can stop a reply now. A receipt's ballot counts all the same:
        // the receipt stays under its temporary name, and the journal with it, so that the next
        // scan gives it its name and every recorded ballot gets exactly one receipt. Any other
        // request is taken back and answered by a later run.
        if (!publish_reply(p.reply, false)) {
            if (p.election) {
                log += p.log;
                log += sformat("%s : the receipt for %s is named by the next scan\n",
                               p.election->name.c_str(), p.path.c_str());
                run.journal.kept = true;
            } else {
                log_text(log);
                log.clear();
                leave_for_later(p.path, p.header, p.received_as);
                discard_reply(p.reply);
                ++left;
            }
            continue;
        }
        log += p.log;
        dispose_answered(p.path, p.election, &run.journal);
    }
    // The batch's lines in one call: one write to the log.
    log_text(log);
    journal_clear(run.journal);
    run.taken_back += left;
    return left;
}

int finish_requests(RequestRun& run) {
    write_batch(run);
    journal_close(run.journal);
    return run.taken_back;
}

}  // namespace urnkeep

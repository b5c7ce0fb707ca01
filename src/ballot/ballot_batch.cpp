#include "ballot/ballot_batch.h"

#include <algorithm>
#include <utility>

#include "ballot/ledger.h"
#include "ballot/request_file.h"
#include "log/log.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Takes back every request of a batch: the first `marked` lose their mark, no reply is
// named, each is logged as left for a later run.
int take_back(RunContext& run, RequestRun& requests, std::vector<PendingRequest>& batch,
              size_t marked) {
    for (size_t i = 0; i < batch.size(); ++i) {
        PendingRequest& p = batch[i];
        if (i < marked) {
            leave_for_later(run, p.path, p.header, p.received_as);
        } else {
            (void)p.file.close();  // nothing was written through it
            log_text(run.log, sformat("%s not answered, left for a later run\n", p.path.c_str()));
        }
        discard_reply(run.env.fs, p.reply);
    }
    journal_clear(requests.journal);
    requests.taken_back += static_cast<int>(batch.size());
    return static_cast<int>(batch.size());
}

// The elections of the batch's ballots, in the order of their first ballot: each ledger is
// written once.
std::vector<const Election*> elections_of(const std::vector<PendingRequest>& batch) {
    std::vector<const Election*> elections;
    for (const PendingRequest& p : batch) {
        if (p.election &&
            std::find(elections.begin(), elections.end(), p.election) == elections.end())
            elections.push_back(p.election);
    }
    return elections;
}

// Forces the journal's entries to disk; false, logged, when it cannot.
bool journal_forced(RunContext& run, RequestRun& requests) {
    platform::Status s = journal_force(run, requests.journal);
    if (s.ok()) return true;
    const std::string path = journal_path(run.config.work_dir.value_or(""));
    log_failure(run.log,
                sformat("can't force %s to disk: requests are left for a later run", path.c_str()),
                s.about(path));
    return false;
}

// Marks the requests received in turn; how many were marked before one could not be (logged),
// or all of them.
size_t mark_received(RunContext& run, std::vector<PendingRequest>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
        platform::Status s = write_header_back(batch[i].file, batch[i].header);
        if (s.ok()) continue;
        log_failure(run.log,
                    sformat("can't mark %s received. message not handled", batch[i].path.c_str()),
                    s.about(batch[i].path));
        return i;
    }
    return batch.size();
}

// Appends the batch's lines of `e` to its ledger, forced to disk. The offsets in the journal
// hold only while the file is the one they were taken in; a ledger that did not exist when
// they were taken is created now, empty. `before` receives the size the ledger had.
platform::Status record_lines(RunContext& run, RequestRun& requests,
                              const std::vector<PendingRequest>& batch, const Election& e,
                              long& before) {
    std::string lines;
    for (const PendingRequest& p : batch) {
        if (p.election == &e) lines += p.line + "\n";
    }
    Ledger& ledger = scan_ledger(run, requests, e);
    LedgerWriter* w = ledger.writer ? &*ledger.writer : nullptr;
    const long expected = w ? w->size : 0;
    platform::Status failure;
    if (!w) {
        platform::Result<LedgerWriter*> opened = open_ledger(run.env.fs, ledger);
        w = opened.value;
        failure = opened.status;
    }
    if (w && w->file.linked_size() != expected) failure = platform::stale_file(ledger.path);
    if (!failure.ok()) {
        take_back_lines(ledger, -1);  // not the file the offsets were taken in
        return failure;
    }
    before = w->size;
    return write_ballot_lines(run.env.fs, ledger, lines);
}

// Records the batch's ballots, one ledger after another; false when one could not be written:
// the ledgers written are cut back to where the batch began, and each ballot's failure line
// is logged.
bool ballots_recorded(RunContext& run, RequestRun& requests,
                      const std::vector<PendingRequest>& batch,
                      const std::vector<const Election*>& elections) {
    platform::Status failure;
    std::vector<std::pair<const Election*, long>> done;  // with the size each had before
    for (const Election* e : elections) {
        long before = 0;
        failure = record_lines(run, requests, batch, *e, before);
        if (!failure.ok()) break;
        done.emplace_back(e, before);
    }
    if (failure.ok()) return true;
    // The ledgers are cut back first: a run stopped during the take-back leaves receipts whose
    // ballots are not in the ledger, which the next run removes with their marks.
    for (auto& [e, before] : done) take_back_lines(scan_ledger(run, requests, *e), before);
    for (const PendingRequest& p : batch) {
        if (!p.election) continue;
        log_failure(run.log, p.failure_log, failure.about(ledger_path(run.config, *p.election)));
    }
    return false;
}

// Gives the replies their names, logs the batch and disposes of its requests; how many were
// left for a later run.
int name_replies(RunContext& run, RequestRun& requests, std::vector<PendingRequest>& batch) {
    std::string log;
    int left = 0;
    for (PendingRequest& p : batch) {
        // Only a failed rename can stop a reply now. A receipt's ballot counts all the same:
        // the receipt stays under its temporary name, and the journal with it, so that the next
        // scan gives it its name and every recorded ballot gets exactly one receipt. Any other
        // request is taken back and answered by a later run.
        if (!publish_reply(run, p.reply, false).ok()) {
            if (p.election) {
                log += p.log;
                log += sformat("%s : the receipt for %s is named by the next scan\n",
                               p.election->name.c_str(), p.path.c_str());
                requests.journal.kept = true;
            } else {
                log_text(run.log, log);
                log.clear();
                leave_for_later(run, p.path, p.header, p.received_as);
                discard_reply(run.env.fs, p.reply);
                ++left;
            }
            continue;
        }
        log += p.log;
        dispose_answered(run, p.path, p.election, &requests.journal);
    }
    // The batch's lines in one call: one write to the log.
    log_text(run.log, log);
    journal_clear(requests.journal);
    requests.taken_back += left;
    return left;
}

}  // namespace

bool batch_holds(const RequestRun& requests, const Election& e) {
    return std::any_of(requests.pending.begin(), requests.pending.end(),
                       [&](const PendingRequest& p) { return p.election == &e; });
}

long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e) {
    const std::optional<LedgerWriter>& w = scan_ledger(run, requests, e).writer;
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingRequest& p : requests.pending) {
        if (p.election == &e) at += static_cast<long>(p.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_request(RunContext& run, RequestRun& requests, PendingRequest request) {
    std::time_t now = run.env.fs.file_time_now();
    if (requests.pending.empty()) requests.started = now;
    if (request.election)
        note_ballot(run.env.fs, scan_ledger(run, requests, *request.election), request.line);
    requests.pending.push_back(std::move(request));
    if (requests.pending.size() >= BATCH_BALLOTS || now - requests.started >= BATCH_SECONDS)
        write_batch(run, requests);
}

int write_batch(RunContext& run, RequestRun& requests) {
    if (requests.pending.empty()) return 0;
    std::vector<PendingRequest> batch = std::move(requests.pending);
    requests.pending.clear();
    const std::vector<const Election*> elections = elections_of(batch);
    auto back = [&](size_t marked) {
        // Lines that were noted in the index and are not in the ledger: it is read again.
        for (const Election* e : elections) scan_ledger(run, requests, *e).voters = VoterIndex{};
        return take_back(run, requests, batch, marked);
    };
    // The entries first: a mark that reaches the disk must find its entry there, or a power
    // failure could leave the request marked with no reply and nothing to tell the next run.
    if (!journal_forced(run, requests)) return back(0);
    // Marked received before any reply is named, so that none is answered twice.
    if (size_t marked = mark_received(run, batch); marked < batch.size())
        return back(marked + 1);  // the one whose write failed may hold part of its mark
    if (!ballots_recorded(run, requests, batch, elections)) return back(batch.size());
    return name_replies(run, requests, batch);
}

int finish_requests(RunContext& run, RequestRun& requests) {
    write_batch(run, requests);
    journal_close(run, requests.journal);
    return requests.taken_back;
}

}  // namespace urnkeep

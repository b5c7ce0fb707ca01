#include "ballot/ballot_batch.h"

#include <algorithm>
#include <utility>

#include "ballot/ledger.h"
#include "ballot/request.h"
#include "log/log.h"
#include "platform/format.h"

namespace urnkeep {

Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e) {
    auto it = requests.ledgers.find(e.name);
    if (it == requests.ledgers.end())
        it = requests.ledgers.emplace(e.name, ledger_of(run.config, e)).first;
    return it->second;
}

bool batch_holds(const RequestRun& requests, const Election& e) {
    return std::any_of(requests.ballots.begin(), requests.ballots.end(),
                       [&](const PendingBallot& b) { return b.election == &e; });
}

long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e) {
    const std::optional<LedgerWriter>& w = scan_ledger(run, requests, e).writer;
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingBallot& b : requests.ballots) {
        if (b.election == &e) at += static_cast<long>(b.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_ballot(RunContext& run, RequestRun& requests, PendingBallot ballot) {
    std::time_t now = run.env.fs.file_time_now();
    if (requests.ballots.empty()) requests.started = now;
    note_ballot(run.env.fs, scan_ledger(run, requests, *ballot.election), ballot.line);
    requests.ballots.push_back(std::move(ballot));
    if (requests.ballots.size() >= BATCH_BALLOTS || now - requests.started >= BATCH_SECONDS)
        write_batch(run, requests);
}

void write_batch_if_due(RunContext& run, RequestRun& requests) {
    if (!requests.ballots.empty() && run.env.fs.file_time_now() - requests.started >= BATCH_SECONDS)
        write_batch(run, requests);
}

int write_batch(RunContext& run, RequestRun& requests) {
    if (requests.ballots.empty()) return 0;
    platform::FileSystem& fs = run.env.fs;
    // The ledgers of the batch, in the order of their first ballot, each written once.
    std::vector<const Election*> elections;
    for (const PendingBallot& b : requests.ballots) {
        if (std::find(elections.begin(), elections.end(), b.election) == elections.end())
            elections.push_back(b.election);
    }
    platform::Status failure;                            // why the batch was not written
    std::vector<std::pair<const Election*, long>> done;  // with the size each had before
    for (const Election* e : elections) {
        std::string lines;
        for (const PendingBallot& b : requests.ballots) {
            if (b.election == e) lines += b.line + "\n";
        }
        // The offsets in the journal hold only while the file is the one they were taken in;
        // a ledger that did not exist when they were taken is created now, empty.
        Ledger& ledger = scan_ledger(run, requests, *e);
        LedgerWriter* w = ledger.writer ? &*ledger.writer : nullptr;
        const long expected = w ? w->size : 0;
        if (!w) {
            platform::Result<LedgerWriter*> opened = open_ledger(fs, ledger);
            w = opened.value;
            failure = opened.status;
        }
        if (w && w->file.linked_size() != expected) failure = platform::stale_file(ledger.path);
        if (!failure.ok()) {
            take_back_lines(ledger, -1);  // not the file the offsets were taken in
            break;
        }
        long before = w->size;
        failure = write_ballot_lines(fs, ledger, lines);
        if (!failure.ok()) break;
        done.emplace_back(e, before);
    }
    std::vector<PendingBallot> ballots = std::move(requests.ballots);
    requests.ballots.clear();
    if (!failure.ok()) {
        // The ledgers are cut back first: a run stopped during the take-back leaves receipts
        // whose ballots are not in the ledger, which the next run removes with their marks.
        for (auto& [e, before] : done) take_back_lines(scan_ledger(run, requests, *e), before);
        for (const Election* e : elections) scan_ledger(run, requests, *e).voters = VoterIndex{};
        for (PendingBallot& b : ballots) {
            log_failure(run.log, b.failure_log,
                        failure.about(ledger_path(run.config, *b.election)));
            leave_for_later(run, b.path, b.header, b.received_as);
            discard_reply(fs, b.receipt);
        }
        journal_clear(requests.journal);
        requests.taken_back += static_cast<int>(ballots.size());
        return static_cast<int>(ballots.size());
    }
    std::string log;
    for (PendingBallot& b : ballots) {
        // Only a failed rename can stop the receipt now; the ballot counts all the same. The
        // receipt then stays under its temporary name, and the journal with it, so that the next
        // scan gives it its name: every recorded ballot gets exactly one receipt.
        log += b.log;
        if (!publish_reply(run, b.receipt, false).ok()) {
            log += sformat("%s : the receipt for %s is named by the next scan\n",
                           b.election->name.c_str(), b.path.c_str());
            requests.journal.kept = true;
            continue;
        }
        dispose_answered(run, b.path, b.election);
    }
    // The batch's lines in one call: one write to the log.
    log_text(run.log, log);
    journal_clear(requests.journal);
    return 0;
}

int finish_requests(RunContext& run, RequestRun& requests) {
    write_batch(run, requests);
    journal_close(run, requests.journal);
    return requests.taken_back;
}

}  // namespace urnkeep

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

bool batch_holds(const RequestRun& run, const Election& e) {
    return std::any_of(run.ballots.begin(), run.ballots.end(),
                       [&](const PendingBallot& b) { return b.election == &e; });
}

long next_ledger_offset(const RequestRun& run, const Election& e) {
    const LedgerWriter* w = election_state(e).ledger.get();
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingBallot& b : run.ballots) {
        if (b.election == &e) at += static_cast<long>(b.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_ballot(RequestRun& run, PendingBallot ballot) {
    std::time_t now = platform::file_clock_now();
    if (run.ballots.empty()) run.started = now;
    note_ballot(*ballot.election, ballot.line);
    run.ballots.push_back(std::move(ballot));
    if (run.ballots.size() >= BATCH_BALLOTS || now - run.started >= BATCH_SECONDS) write_batch(run);
}

void write_batch_if_due(RequestRun& run) {
    if (!run.ballots.empty() && platform::file_clock_now() - run.started >= BATCH_SECONDS)
        write_batch(run);
}

int write_batch(RequestRun& run) {
    if (run.ballots.empty()) return 0;
    // The ledgers of the batch, in the order of their first ballot, each written once.
    std::vector<const Election*> elections;
    for (const PendingBallot& b : run.ballots) {
        if (std::find(elections.begin(), elections.end(), b.election) == elections.end())
            elections.push_back(b.election);
    }
    bool written = true;
    int failure = 0;                                     // the system's reason when not written
    std::vector<std::pair<const Election*, long>> done;  // with the size each had before
    for (const Election* e : elections) {
        std::string lines;
        for (const PendingBallot& b : run.ballots) {
            if (b.election == e) lines += b.line + "\n";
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
    std::vector<PendingBallot> ballots = std::move(run.ballots);
    run.ballots.clear();
    if (!written) {
        // The ledgers are cut back first: a run stopped during the take-back leaves receipts
        // whose ballots are not in the ledger, which the next run removes with their marks.
        for (auto& [e, before] : done) take_back_lines(*e, before);
        for (const Election* e : elections) election_state(*e).voters = VoterIndex{};
        for (PendingBallot& b : ballots) {
            log_text(b.failure_log);
            log_reason(ledger_path(*b.election), failure);
            leave_for_later(b.path, b.header, b.received_as);
            discard_reply(b.receipt);
        }
        journal_clear(run.journal);
        run.taken_back += static_cast<int>(ballots.size());
        return static_cast<int>(ballots.size());
    }
    std::string log;
    for (PendingBallot& b : ballots) {
        // Only a failed rename can stop the receipt now; the ballot counts all the same. The
        // receipt then stays under its temporary name, and the journal with it, so that the next
        // scan gives it its name: every recorded ballot gets exactly one receipt.
        log += b.log;
        if (!publish_reply(b.receipt, false)) {
            log += sformat("%s : the receipt for %s is named by the next scan\n",
                           b.election->name.c_str(), b.path.c_str());
            run.journal.kept = true;
            continue;
        }
        dispose_answered(b.path, b.election);
    }
    // The batch's lines in one call: one write to the log.
    log_text(log);
    journal_clear(run.journal);
    return 0;
}

int finish_requests(RequestRun& run) {
    write_batch(run);
    journal_close(run.journal);
    return run.taken_back;
}

}  // namespace urnkeep

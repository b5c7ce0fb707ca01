// Requests answered in batches. Each request's journal entry and its reply's contents are
// written as it is handled; for the batch, its ballot lines are appended to their ledgers (and its
// lines for the pending stores to those), everything is forced to disk at once, and only then are
// its requests marked received and its replies given their names: no request is marked without
// its journal entry on the disk, and no reply is seen before its contents and the ballots it
// speaks of (its own, or the earlier one that an "already voted" refers to) are on the disk, at
// one sync for a few dozen requests where the work directory shares the netmail directory's
// file system.
#pragma once

#include <cstddef>
#include <ctime>

#include "ballot/request_run.h"
#include "config/config.h"
#include "msgbase/run_state.h"

namespace urnkeep {

// At most this many requests wait for their syncs, and for at most about this long.
inline constexpr size_t BATCH_BALLOTS = 32;
inline constexpr double BATCH_SECONDS = 1;

// True when a ballot of `e` waits in the batch.
bool batch_holds(const RequestRun& requests, const Election& e);
// True when a line for the pending store of `e` waits in the batch.
bool batch_holds_pending(const RequestRun& requests, const Election& e);
// Where the next line of the pending store of `e` goes, counting the lines that wait.
long next_pending_offset(const RunContext& run, RequestRun& requests, const Election& e);
// Where the next ballot line of `e` goes in its ledger, counting the lines that wait.
long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e);
// Adds a request whose entry is in the journal; writes the batch when it is full or old.
void add_request(RunContext& run, RequestRun& requests, PendingRequest request);
// Answers the waiting requests: the ballot lines, then the pending stores' lines, then one sync
// of the netmail directory's file system for them, the journal and the replies (the journal and
// each store synced on their own where the work directory lies elsewhere), then the marks, the
// replies' names, the log lines and the disposal. When a line cannot be written, the sync fails or
// a mark cannot be written, every request of the batch is taken back: the stores cut to where the
// batch began, the marks taken off, one log line each. Returns how many were taken back.
int write_batch(RunContext& run, RequestRun& requests);
// Writes what waits and removes the journal: the end of the scan.
int finish_requests(RunContext& run, RequestRun& requests);
// The end of the scan and of a recovery: forces what was written to disk, moves or deletes
// the answered requests and removes the journal (which stays, whole, when the disk fails: the
// next run looks at its entries again).
void settle_scan(RunContext& run, ReplyJournal& journal, std::vector<AnsweredRequest>& answered);

}  // namespace urnkeep

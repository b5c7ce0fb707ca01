// Requests answered in batches. A batch's journal entries are forced to disk once, then its
// requests are marked received, its ballot lines appended to their ledgers and forced to disk
// once, and only then are its replies given their names: no request is marked without its
// journal entry on the disk, and no reply is seen before the ballots it speaks of (its own, or
// the earlier one that an "already voted" refers to) are on the disk, at two syncs for a few
// dozen requests.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ballot/ledger.h"
#include "ballot/reply_journal.h"
#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "reply/reply_writer.h"

namespace urnkeep {

// At most this many requests wait for their syncs, and for at most about this long.
inline constexpr size_t BATCH_BALLOTS = 32;
inline constexpr std::time_t BATCH_SECONDS = 1;

// One request whose reply is written whole and waits for the batch.
struct PendingRequest {
    const Election* election = nullptr;  // an accepted ballot's election, else null
    std::string path;                    // the request
    platform::FileStream file;           // the request, open for update until it is marked
    MsgHeader header;                    // as it is to be marked: with Recd
    uint16_t received_as = 0;            // its Attribute word before
    PreparedReply reply;                 // written whole under its temporary name
    std::string line;                    // a ballot's ledger line, without the line end
    std::string log;                     // the lines logged once it is answered
    std::string failure_log;             // a ballot's line logged when its ledger fails
};

// What the scan keeps from one request to the next: the journal, the batch and the ledgers of
// the elections it met. A plain record that whoever drives the scan owns.
struct RequestRun {
    ReplyJournal journal;
    std::string reply_dir;  // the netmail directory as the system spells it, looked up once
    std::vector<PendingRequest> pending;
    std::time_t started = 0;  // when the batch's first request came
    int taken_back = 0;       // requests of this run left for a later run after they were taken
    std::map<std::string, Ledger> ledgers;  // by election name, made on first use
};

// The ledger of `e` as this scan keeps it.
Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e);

// True when a ballot of `e` waits in the batch.
bool batch_holds(const RequestRun& requests, const Election& e);
// Where the next ballot line of `e` goes in its ledger, counting the lines that wait.
long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e);
// Adds a request whose entry is in the journal; writes the batch when it is full or old.
void add_request(RunContext& run, RequestRun& requests, PendingRequest request);
// Writes the batch when its first request has waited long enough: called for every message
// handed over, so that the replies of a batch that fills slowly do not wait for the end.
void write_batch_if_due(RunContext& run, RequestRun& requests);
// Answers the waiting requests: the journal forced, the marks, the ballot lines with one sync
// per ledger, then the replies' names, the log lines and the disposal. When the journal cannot
// be forced, a mark or a ballot line cannot be written, every request of the batch is taken
// back: the ledgers cut to where the batch began, the marks taken off, one log line each.
// Returns how many were taken back.
int write_batch(RunContext& run, RequestRun& requests);
// Writes what waits and removes the journal: the end of the scan.
int finish_requests(RunContext& run, RequestRun& requests);

}  // namespace urnkeep

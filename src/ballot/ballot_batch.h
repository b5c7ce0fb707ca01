// Ballots answered in batches: the lines of a batch are appended to their ledgers and forced to
// disk once, and only then are the batch's receipts given their names, so that no receipt is
// ever seen before its ballot is on disk, at one sync for a few dozen ballots.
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
#include "reply/reply_writer.h"

namespace urnkeep {

// At most this many ballots wait for their sync, and for at most about this long.
inline constexpr size_t BATCH_BALLOTS = 32;
inline constexpr double BATCH_SECONDS = 1;

// One accepted ballot whose receipt waits for the batch's sync.
struct PendingBallot {
    const Election* election = nullptr;
    std::string path;          // the request
    MsgHeader header;          // as marked received
    uint16_t received_as = 0;  // its Attribute word before
    PreparedReply receipt;     // written whole under its temporary name
    std::string line;          // its ledger line, without the line end
    std::string log;           // the lines logged once it is recorded
    std::string failure_log;   // the line logged when it cannot be
};

// What the scan keeps from one request to the next: the journal, the batch and the ledgers of
// the elections it met. A plain record that whoever drives the scan owns.
struct RequestRun {
    ReplyJournal journal;
    std::string reply_dir;  // the netmail directory as the system spells it, looked up once
    std::vector<PendingBallot> ballots;
    double started = 0;  // when the batch's first ballot came, in the clock's steady seconds
    int taken_back = 0;  // ballots of this run left for a later run after they were taken
    std::map<std::string, Ledger> ledgers;  // by election name, made on first use
};

// The ledger of `e` as this scan keeps it.
Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e);

// True when a ballot of `e` waits in the batch.
bool batch_holds(const RequestRun& requests, const Election& e);
// Where the next ballot line of `e` goes in its ledger, counting the lines that wait.
long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e);
// Adds a ballot whose line is noted in the journal; writes the batch when it is full or old.
void add_ballot(RunContext& run, RequestRun& requests, PendingBallot ballot);
// Writes the batch when its first ballot has waited long enough: called for every other
// request, so that the receipts of a batch that fills slowly do not wait for the end of the scan.
void write_batch_if_due(RunContext& run, RequestRun& requests);
// Writes the waiting ballots: their lines, one sync per ledger, then their receipts, log lines
// and disposal. When a line cannot be written, every ballot of the batch is taken back: the
// ledgers cut to where the batch began, the marks taken off, one log line each. Returns how
// many were taken back.
int write_batch(RunContext& run, RequestRun& requests);
// Writes what waits and removes the journal: the end of the scan.
int finish_requests(RunContext& run, RequestRun& requests);

}  // namespace urnkeep

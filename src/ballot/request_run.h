// What one scan keeps from one request to the next: the journal of its replies, the requests
// that wait for the batch, and the ledgers of the elections it met. A plain record that
// whoever drives the scan owns (scan_switch), and that nothing outlives the scan.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/reply_journal.h"
#include "config/config.h"
#include "config/electorate.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "platform/random_source.h"
#include "reply/reply_writer.h"

namespace urnkeep {

// One request whose reply is written whole and waits for the batch.
struct PendingRequest {
    const Election* election = nullptr;  // an accepted ballot's election, else null
    std::string path;                    // the request
    platform::FileStream file;           // the request, open for update until it is marked
    MsgHeader header;                    // as it is to be marked: with Recd
    uint16_t received_as = 0;            // its Attribute word before
    PreparedReply reply;                 // written whole under its temporary name
    std::string line;                    // a ballot's ledger line, without the line end
    // The election whose pending store gets `pending_line` (a ballot that waits, a wrong code),
    // written after the ledgers' lines; else null.
    const Election* pending_for = nullptr;
    std::string pending_line;
    std::string log;          // the lines logged once it is answered
    std::string failure_log;  // a ballot's line logged when its ledger fails
    JournalEntry entry;       // as the journal has it
};

// A request whose reply has its name, to be moved or deleted at the end of the scan.
struct AnsweredRequest {
    std::string path;
    const Election* election = nullptr;  // an accepted ballot's election, else null
};

struct RequestRun {
    ReplyJournal journal;
    std::string reply_dir;  // the netmail directory as the system spells it, looked up once
    std::vector<PendingRequest> pending;
    double started = 0;  // when the batch's first request came, in the clock's steady seconds
    int taken_back = 0;  // requests of this scan left for a later run after they were taken
    std::map<std::string, Ledger> ledgers;  // by election name, made on first use
    std::vector<AnsweredRequest> answered;  // not moved or deleted yet
    // The pending stores of the elections that confirm their ballots, likewise.
    std::map<std::string, PendingStore> pending_stores;
    // Where confirmation codes come from: the kernel's random source unless a test gives one.
    platform::RandomSource* random = nullptr;
    // The lists that the ELECTORATE setting names, read when the first request needs them (by
    // whoever drives the scan); without it an election that takes its voters from them waits.
    std::function<const ListedElectorate&()> lists;
    // Requests left waiting because the lists that decide who votes cannot be used: by the
    // reason, the elections they named and how many.
    std::map<std::string, std::map<std::string, int>> waiting_for_lists;
};

// The ledger of `e` as this scan keeps it.
Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e);
// The pending store of `e` as this scan keeps it.
PendingStore& scan_pending(const RunContext& run, RequestRun& requests, const Election& e);

}  // namespace urnkeep

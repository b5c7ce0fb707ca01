// The journal of the replies in flight: what a run that is killed leaves for the next run to
// finish, so that every request gets exactly one reply and every recorded ballot its receipt.
//
// Each request's entry is written before its reply's temporary file is created, and the
// journal is emptied once the replies it names have their message names. The next run (under
// the run lock) reads what is left and completes it: a reply whose request was marked
// received, and whose ballot (if it is one) is whole in the ledger, is given its name; any
// other is removed and its message unmarked, so that the scan answers it afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stream.h"

namespace urnkeep {

struct RunContext;

struct JournalEntry {
    bool ballot = false;
    std::string message;       // the request's path
    uint64_t identity = 0;     // header_identity of the request
    uint16_t received_as = 0;  // its Attribute word before it was marked
    std::string temp;          // the reply's temporary file
    std::string election;      // a ballot's election
    long offset = 0;           // where the ballot's line begins in the election's ledger
    std::string line;          // the ballot's line, without its line end
};

// One entry as a journal line, and back; none for a line that is cut short or not one.
std::string journal_line(const JournalEntry& e);
std::optional<JournalEntry> parse_journal_line(const std::string& line);

// What tells a request from another message that later took its name: its header without
// the Attribute word (which the run changes).
uint64_t header_identity(const std::string& header_bytes);

// "<work_dir>urnkeep.jnl"
std::string journal_path(const std::string& work_dir);

// The run's journal, created on first use under a temporary name and put in place of any
// older one (whose entries must have been completed first).
struct ReplyJournal {
    platform::FileStream file;
    long size = 0;
    platform::Status failure;   // why it could not be created (logged once)
    bool write_failed = false;  // an entry could not be written (logged once)
    bool kept = false;          // holds a receipt that could not be named: left for the next run
};
// Writes one entry. A journal that cannot be created, or an entry that cannot be written, is
// logged here, once for the scan; a ballot must then be left for a later run, while any other
// request may still be answered without it.
platform::Status journal_add(RunContext& run, ReplyJournal& j, const JournalEntry& e);
// Empties the journal once every reply it names is done with (a kept journal stays whole).
void journal_clear(ReplyJournal& j);
// Removes the journal at the end of the scan.
void journal_close(RunContext& run, ReplyJournal& j);

// Finishes the work of a run that was stopped: completes every entry of a journal left
// behind and removes it. Returns how many replies it named.
int complete_journal(RunContext& run);

}  // namespace urnkeep

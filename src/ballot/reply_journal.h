// The journal of the replies in flight: what a run that is killed, or loses its power, leaves
// for the next run to finish, so that every request gets exactly one reply and every recorded
// ballot its receipt.
//
// Each request's entry is written before its reply's temporary file is created, and the entries
// of a batch are forced to disk before any request of the batch is marked received: a mark that
// reaches the disk always has its entry there. The journal keeps its entries until the end of the
// scan, when everything the scan wrote has been forced to disk: until then a power failure may
// take a reply's name or its contents, and the next run must be able to tell. A move to another
// file system adds an entry, forced as well, before the copy gets its name. The next run (under the
// run lock) reads what is left and completes it (journal_recovery.h).
//
// The file begins with a line that names its layout, and each entry ends with a checksum of
// its own, so that a line cut short by a power failure, damage, or the journal of another
// layout is told from an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stream.h"

namespace urnkeep {

struct RunContext;

enum class JournalKind {
    REPLY,   // a reply that is no receipt
    BALLOT,  // a receipt, and its ballot's line in the ledger
    MOVE,    // a handled message being copied to another file system
    // A reply, and the line of the election's pending store it speaks of (a ballot that waits
    // for confirmation, a wrong code): named by its length and check value, never its text,
    // since the line may hold a code.
    PENDING,
};

struct JournalEntry {
    JournalKind kind = JournalKind::REPLY;
    std::string message;       // the request's path
    uint64_t identity = 0;     // header_identity of the request
    uint16_t received_as = 0;  // its Attribute word before it was marked (not for a move)
    std::string temp;          // the reply's temporary file; for a move, the copy's
    std::string election;      // a ballot's election
    long offset = 0;           // where the ballot's line begins in the election's ledger
    std::string line;          // the ballot's line, without its line end
    std::string destination;   // where a move puts the message
    long length = 0;           // PENDING: the store line's bytes, its CR LF included
    uint64_t check = 0;        // PENDING: their check value (store_line_check)
    // The message name the reply is to take, chosen before the entry is written: where the
    // next run looks to learn whether the reply got its name whole. Empty in an entry of an
    // earlier layout.
    std::string name;
    bool ballot() const { return kind == JournalKind::BALLOT; }
    // Its reply is due once a line of a store of the election is whole at `offset`.
    bool with_line() const { return kind == JournalKind::BALLOT || kind == JournalKind::PENDING; }
};

// The first line of a journal of this layout, and of the two before, which this one reads:
// layout 3 has no message names, layout 2 no PENDING entries either. A version that knows
// fewer finds a journal of a later layout none it reads, and refuses it rather than answer
// around its requests.
inline constexpr int JOURNAL_LAYOUT = 4;
inline constexpr const char* JOURNAL_HEADER = "urnkeep journal 4";
inline constexpr const char* JOURNAL_HEADER_3 = "urnkeep journal 3";
inline constexpr const char* JOURNAL_HEADER_2 = "urnkeep journal 2";

// The check value of a store line as a PENDING entry names it: FNV-1a, 64 bits, over its bytes.
uint64_t store_line_check(const std::string& bytes);

// One entry as a journal line with its checksum and line end, and back (the line without its
// line end); none for a line that is cut short, damaged or not one. `layout` reads an entry
// of an earlier layout (2 or 3).
std::string journal_line(const JournalEntry& e);
std::optional<JournalEntry> parse_journal_line(const std::string& line,
                                               int layout = JOURNAL_LAYOUT);
// A line of the journal that the version before wrote (no header, no checksum, no moves).
std::optional<JournalEntry> parse_old_journal_line(const std::string& line);

// What a journal's text holds. Decides only.
struct JournalText {
    std::vector<JournalEntry> entries;
    // Lines at the end that are no entry: what a power failure leaves of entries that were
    // being written after the last forced ones (their requests were not marked yet).
    int cut_lines = 0;
    // Set when the text is no journal this version reads (another layout, garbage) or is
    // damaged before its end: the line number, and what is wrong.
    int bad_line = 0;
    std::string problem;
};
JournalText read_journal_text(const std::string& text);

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
    long forced = 0;            // how much of it is forced to disk
    bool name_forced = false;   // its directory entry is forced to disk
    platform::Status failure;   // why it could not be created (logged once)
    bool write_failed = false;  // an entry could not be written (logged once)
    bool kept = false;          // holds a receipt that could not be named: left for the next run
};
// Writes one entry. A journal that cannot be created, or an entry that cannot be written, is
// logged here, once for the scan; the request must then be left for a later run.
platform::Status journal_add(RunContext& run, ReplyJournal& j, const JournalEntry& e);
// Forces what was written to disk, with the journal's name.
platform::Status journal_force(RunContext& run, ReplyJournal& j);
// Notes that a sync of the whole file system that holds the journal has forced both.
void journal_forced_elsewhere(ReplyJournal& j);
// Removes the journal at the end of the scan, once everything it speaks of is on the disk.
void journal_close(RunContext& run, ReplyJournal& j);

}  // namespace urnkeep

// The ballot ledger: one line per accepted ballot, "<choice> <name> <z:n/f.p> <password>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ballot/store_file.h"
#include "config/config.h"
#include "config/key_set.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace urnkeep {

// The addresses already in an election's ballot ledger, read once on first use and kept up to
// date by every append.
struct VoterIndex {
    bool loaded = false;
    KeySet exact;                       // zone, net, node and point, 16 bits each
    std::vector<NodeAddress> patterns;  // ledger entries holding a wildcard part
    platform::Status failure;           // why the ledger could not be read into it
};

// One election's ledger as a scan works with it: where it lies, and what the scan keeps of it.
struct Ledger {
    std::string path;  // "<work_dir><name>.VOT"
    std::string dir;   // the work directory, whose entry of a new ledger is synced
    int16_t zone = 0;  // the zone of an address written without one: the robot's own
    VoterIndex voters;
    std::optional<LedgerWriter> writer;
};

// "<work_dir><name>.VOT"
std::string ledger_path(const Config& cfg, const Election& e);
// The ledger of `e` as the control file places it, with nothing read or opened yet.
Ledger ledger_of(const Config& cfg, const Election& e);

// The line that records a ballot, without its line end. What the voter wrote cannot break the
// one-line-per-ballot form: in the name every space becomes "_", and in the name, the choice and
// the password every CR, LF, tab, NUL and Ctrl-Z becomes "_"; an empty name is written as "_".
std::string ballot_line(const std::string& choice, const std::string& voter_name,
                        const NodeAddress& sender, const std::string& password);
// The ledger is a DOS text file: each line ends with CR LF on disk, which is what the offsets
// of its lines count.
inline constexpr const char* LEDGER_LINE_END = "\r\n";
inline constexpr long LEDGER_LINE_END_SIZE = 2;

// The ledger open for appending (opened again when its file was removed or replaced since);
// null, with the reason, when it cannot be opened. Its `size` is where the next line goes
// (after a line end that a last line written by hand lacks). Every failure of the ledger's
// functions is about the ledger's path.
platform::Result<LedgerWriter*> open_ledger(platform::FileSystem& fs, Ledger& ledger);

// Opens the ledger for a batch when it exists. One that does not exist yet is created by the
// batch's write, so that a ballot that is never answered (no room for its receipt) leaves no
// empty ledger behind. Fails when it exists and cannot be opened.
platform::Status ledger_ready(platform::FileSystem& fs, Ledger& ledger);
// Appends whole lines (each with its line end) to the open ledger in one write and forces
// them to stable storage; when they could not be written, nothing of them stays. A last line
// without its line end (written by hand) is ended first, so that the new lines are lines of
// their own. The ledger stays open in `ledger` for the rest of the scan. Nothing else may write
// the ledger in between: the run lock sees to that.
platform::Status write_ballot_lines(platform::FileSystem& fs, Ledger& ledger,
                                    const std::string& lines);
// Cuts the ledger back to `size` (its size before the lines being written; nothing when
// negative) and forgets the open file and the index, which may hold their voters.
void take_back_lines(Ledger& ledger, long size);
// Keeps the index current for a line about to be written.
void note_ballot(platform::FileSystem& fs, Ledger& ledger, const std::string& line);

// 1 when the ledger holds an address that matches `sender` (an entry's "all" parts match
// anything), else 0; -1 when the ledger could not be read (`ledger.voters.failure` says why),
// and then until the index is read again. The ledger is read once into its voter index;
// appends keep it current.
int has_voted(platform::FileSystem& fs, Ledger& ledger, const NodeAddress& sender);

// A ledger line cut at its first three spaces; fields without a space before them are empty.
struct LedgerLine {
    std::string choice;
    std::string name;
    std::string address;
    std::string password;
};
LedgerLine split_ledger_line(const std::string& line);

}  // namespace urnkeep

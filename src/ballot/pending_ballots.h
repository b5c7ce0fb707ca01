// The ballots of an election that wait for their voters' nodes to confirm them, as the lines of
// the election's pending store give them ("<work_dir><name>.PND", a text file of CR LF lines that
// only grows, readable by the node's user alone):
//
//     P <seq> <z:n/f.p> <code> <ledger line>   a ballot that waits: its number, its sender, the
//                                              code that confirms it, the line it becomes in the
//                                              ledger
//     W <z:n/f.p>                              a wrong code from that address
//
// A ballot is confirmed when its line reaches the ledger, and the ledger alone records that: an
// address in the ledger has voted, so its other ballots lapse with the one confirmed, and every
// later ballot or code of it is "already voted". The store holds only what the ledger cannot:
// the ballots that wait, and the wrong codes, MAX_WRONG_CODES of which, while ballots of an
// address wait, lapse them all (and the count starts again). Ballots from one address do not
// block each other: a forger's ballot in a voter's name waits beside the voter's own, and the
// one the voter's node confirms counts. Nothing here reads or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ballot/confirmation_code.h"
#include "config/config.h"

namespace urnkeep {

inline constexpr int MAX_WRONG_CODES = 3;

struct PendingBallot {
    long seq = 0;
    NodeAddress voter;
    ConfirmationCode code;
    std::string line;  // the ledger line it becomes, without its line end
};

struct PendingBook {
    std::vector<PendingBallot> waiting;  // in the order they came
    std::map<uint64_t, int> wrong;       // by address key: wrong codes while its ballots wait
    long last_seq = 0;                   // the highest number given so far
    size_t ballots = 0;                  // every P line
    size_t lapsed = 0;                   // ballots lapsed by wrong codes
    // Lines that are no entry: damage, or, as the last line without its line end, a write that
    // a power failure cut short. A damaged P line is a ballot that cannot be confirmed, never
    // one that counts.
    int bad_lines = 0;
};

// The store's lines, each without its line end.
std::string pending_entry(long seq, const NodeAddress& voter, const ConfirmationCode& code,
                          const std::string& ledger_line);
std::string wrong_code_entry(const NodeAddress& voter);

// Applies one line (without its line end, a CR before it allowed) to the book; false when the
// line is no entry.
bool note_pending_line(PendingBook& book, std::string_view line);
// The book of a whole store's text.
PendingBook read_pending_text(std::string_view text);

// How many ballots of `voter` wait.
size_t waiting_of(const PendingBook& book, const NodeAddress& voter);

enum class ConfirmOutcome {
    CONFIRMED,     // the code confirms one ballot of the sender's that waits
    WRONG_CODE,    // ballots of the sender wait, and the code (or no code) confirms none
    NONE_WAITING,  // no ballot of the sender waits: none came, or they lapsed
};

struct ConfirmJudgement {
    ConfirmOutcome outcome = ConfirmOutcome::NONE_WAITING;
    PendingBallot ballot;  // CONFIRMED: the ballot the code confirms
    // WRONG_CODE: the wrong codes the sender has left before its ballots lapse; 0 when they
    // lapse with this one.
    int wrong_left = 0;
    size_t lapsing = 0;  // ballots of the sender that lapse with this answer
    // WRONG_CODE: the line that records it in the store (a confirmation is recorded by its
    // ledger line, a confirmation with nothing waiting by nothing).
    std::string entry;
};

// What a confirmation from `voter` with `code` (none: the text held no readable code) comes
// to. The code is compared with every waiting ballot of the sender's, each comparison in
// constant time, and only with those: a code sent from another address confirms nothing.
ConfirmJudgement judge_confirmation(const PendingBook& book, const NodeAddress& voter,
                                    const std::optional<ConfirmationCode>& code);

}  // namespace urnkeep

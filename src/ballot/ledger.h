// The ballot ledger: one line per accepted ballot, "<choice> <name> <z:n/f.p> <password>".
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace urnkeep {

// "<work_dir><name>.VOT"
std::string ledger_path(const Election& e);

// Appends one ballot line and forces it to stable storage before returning; false when it
// could not be written, and then nothing of it stays in the ledger. The ledger stays open in
// the run's state for the rest of the run. A last line without its line end (written by hand) is
// ended first, so that the new line is a line of its own. What the voter wrote cannot break the
// one-line-per-ballot form: in the name every space becomes "_", and in the name, the choice and
// the password every CR, LF, tab, NUL and Ctrl-Z becomes "_"; an empty name is written as "_".
bool append_ballot(Election& e, const std::string& choice, const std::string& voter_name,
                   const NodeAddress& sender, const std::string& password);

// 1 when the ledger holds an address that matches `sender` (an entry's "all" parts match
// anything), else 0. The ledger is read once per run into the run's voter index; appends keep it
// current.
int has_voted(const NodeAddress& sender, Election& e);

// A ledger line cut at its first three spaces; fields without a space before them are empty.
struct LedgerLine {
    std::string choice;
    std::string name;
    std::string address;
    std::string password;
};
LedgerLine split_ledger_line(const std::string& line);

}  // namespace urnkeep

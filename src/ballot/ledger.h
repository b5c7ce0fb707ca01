// The ballot ledger: one line per accepted ballot, "<choice> <name> <z:n/f.p> <password>".
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace urnkeep {

std::string ledger_path(const Election& e);

// Appends one ballot line and forces it to stable storage; false when it could not be written.
bool append_ballot(Election& e, const std::string& choice, const std::string& voter_name,
                   const NodeAddress& sender, const std::string& password);

// 1 when the ledger holds an address that matches `sender`, else 0.
int has_voted(const NodeAddress& sender, Election& e);

// A ledger line cut at its first three spaces.
struct LedgerLine {
    std::string choice;
    std::string name;
    std::string address;
    std::string password;
};
LedgerLine split_ledger_line(const std::string& line);

// Every line of a ledger, read whole; false when the ledger cannot be opened.
bool read_ledger(const std::string& path, std::vector<std::string>& lines);

}  // namespace urnkeep

// The ballots of an election's ledger as the two reports read them: every line whole, cut
// into its four fields.
#pragma once

#include <vector>

#include "ballot/ledger.h"
#include "config/config.h"

namespace urnkeep {

// False when the ledger cannot be opened (no ballot has been recorded yet).
bool load_ballots(const Election& e, std::vector<LedgerLine>& ballots);

}  // namespace urnkeep

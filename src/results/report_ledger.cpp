#include "results/report_ledger.h"

#include <string>

namespace urnkeep {

bool load_ballots(const Election& e, std::vector<LedgerLine>& ballots) {
    ballots.clear();
    std::vector<std::string> lines;
    if (!read_ledger(ledger_path(e), lines)) return false;
    ballots.reserve(lines.size());
    for (const std::string& line : lines) ballots.push_back(split_ledger_line(line));
    return true;
}

}  // namespace urnkeep

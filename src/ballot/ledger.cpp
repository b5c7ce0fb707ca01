#include "ballot/ledger.h"

// Placeholder until the ledger lands.
namespace urnkeep {
std::string ledger_path(const Election& e) { return config().work_dir.value_or("") + e.name + ".VOT"; }
bool append_ballot(Election&, const std::string&, const std::string&, const NodeAddress&,
                   const std::string&) { return false; }
int has_voted(const NodeAddress&, Election&) { return 0; }
LedgerLine split_ledger_line(const std::string&) { return {}; }
bool read_ledger(const std::string&, std::vector<std::string>&) { return false; }
}  // namespace urnkeep

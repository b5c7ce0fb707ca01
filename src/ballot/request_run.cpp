#include "ballot/request_run.h"

namespace urnkeep {

Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e) {
    auto it = requests.ledgers.find(e.name);
    if (it == requests.ledgers.end())
        it = requests.ledgers.emplace(e.name, ledger_of(run.config, e)).first;
    return it->second;
}

}  // namespace urnkeep

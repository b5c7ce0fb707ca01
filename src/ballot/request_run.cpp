/*
 * Finds an election's ledger or pending store by its name, making it from the config on first use,
 * so that a scan's requests share one object.
 */
#include "ballot/request_run.h"

namespace urnkeep {

Ledger& scan_ledger(const RunContext& run, RequestRun& requests, const Election& e) {
    auto it = requests.ledgers.find(e.name);
    if (it == requests.ledgers.end())
        it = requests.ledgers.emplace(e.name, ledger_of(run.config, e)).first;
    // Stays valid while other elections are added: map insertions move no elements.
    return it->second;
}

PendingStore& scan_pending(const RunContext& run, RequestRun& requests, const Election& e) {
    auto it = requests.pending_stores.find(e.name);
    if (it == requests.pending_stores.end())
        it = requests.pending_stores.emplace(e.name, pending_store_of(run.config, e)).first;
    return it->second;
}

}  // namespace urnkeep

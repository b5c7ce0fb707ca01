#include "results/quorum_report.h"

// Placeholder until the quorum report lands.
namespace urnkeep {
int mkquorum(const Election&) { return 0; }
}  // namespace urnkeep

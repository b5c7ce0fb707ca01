#include "results/results_report.h"

// Placeholder until the results report lands.
namespace urnkeep {
int mkresults(const Election&) { return 0; }
}  // namespace urnkeep

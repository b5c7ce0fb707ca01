#include "results/results_switch.h"

// Placeholder until the results switch lands.
namespace urnkeep {
void results_switch(const char*) {}
}  // namespace urnkeep

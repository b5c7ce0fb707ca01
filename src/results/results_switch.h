// The -r switch: rebuilds an election's reports and, on the first call after its last voting
// day, posts them once into its echomail area.
#pragma once

#include "msgbase/run_state.h"

namespace urnkeep {

// `name` is null when the switch was the last argument. Failures are logged; the run goes on.
void results_switch(RunContext& run, const char* name);

}  // namespace urnkeep

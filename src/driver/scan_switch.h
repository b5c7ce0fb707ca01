// The scan switch: the netmail scan with the real request handler, and its count.
#pragma once

#include "msgbase/run_state.h"

namespace urnkeep {

// Scans the netmail directory, answering each new request, then prints and logs how many
// messages were handled out of how many listed.
void scan_switch(RunContext& run);

}  // namespace urnkeep

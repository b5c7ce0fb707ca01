/*
 * Keeps one process-wide RunState; a reset assigns over it, so references from run_state() stay
 * valid.
 */
#include "msgbase/run_state.h"

namespace urnkeep {

namespace {
RunState g_run;
}

RunState& run_state() {
    return g_run;
}

void reset_run_state() {
    g_run = RunState{};
}

ElectionState& election_state(const Election& e) {
    return g_run.elections[e.name];
}

}  // namespace urnkeep

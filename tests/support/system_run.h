// A run of the program's own for a test that calls the program's parts directly: on the
// kernel's file system and the system clock (which URNKEEP_CLOCK stops), with a Config for the
// test to fill. Each test makes its own; nothing is shared with another test or reset after it.
#pragma once

#include "msgbase/run_state.h"
#include "platform/env.h"

namespace urnkeep::test {

struct SystemRun {
    platform::SystemEnv system;
    RunContext run{system.env};

    platform::FileSystem& fs() { return system.fs; }
    Config& config() { return run.config; }
    RunState& state() { return run.state; }
};

}  // namespace urnkeep::test

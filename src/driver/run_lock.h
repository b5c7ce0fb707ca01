// One run at a time on a node. A run holds kernel locks on lock files from before it lists the
// netmail directory to its end, so that two runs sharing a netmail or a work directory take
// turns, and so does the tosser, which takes the same lock file with flock(1).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/run_status.h"
#include "msgbase/run_state.h"

namespace urnkeep {

// Seconds a run waits for its lock when URNKEEP_LOCK_WAIT does not say otherwise.
inline constexpr long DEFAULT_LOCK_WAIT = 300;

struct RunLockPath {
    std::string path;    // a DOS path text
    bool named = false;  // named in the control file: a missing directory is an error there
};

// The lock files of a run, in no particular order: the file that BUSYLOCK names, then
// urnkeep.lck in the netmail directory (by itself the default, and taken besides a named file,
// so that two robots that share the directory take turns however each names its lock), and
// urnkeep.lck in the work directory.
std::vector<RunLockPath> run_lock_paths(const Config& cfg);

// Takes every lock of run_lock_paths, one file at a time in a fixed order (so that two runs
// never wait for each other in a circle), waiting at most `wait_seconds` in all; the run holds
// them until release_run_lock. A run that has to wait says so on the console and in the log,
// and again when it got the lock. A run that gives up, or that cannot open a lock file, is to
// end with status 2 (returned) after saying why. A default lock file whose directory does not
// exist is passed over: nothing can be shared there.
std::optional<RunStatus> take_run_lock(RunContext& run, long wait_seconds);

// Lets go of the locks the run holds: the end of the run, once everything else is written.
void release_run_lock(RunContext& run);

// The wait bound from URNKEEP_LOCK_WAIT, or DEFAULT_LOCK_WAIT.
long run_lock_wait();

}  // namespace urnkeep

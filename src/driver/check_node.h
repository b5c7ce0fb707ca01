// `urnkeep --check`: the control file read as a run would read it, every problem in it and in
// the directories it names reported, and a summary of what the node will do. Writes nothing.
#pragma once

#include "config/control_file.h"
#include "platform/env.h"

namespace urnkeep {

// What only the disk can tell: directories that are missing or not writable, texts that
// cannot be read, an empty netmail directory. Looks, never writes.
std::vector<ControlProblem> check_node_paths(platform::FileSystem& fs, const ControlFileRead& read);

// What the run would find in the files it writes, for the user who runs the check: files of
// the node this user cannot read or write, messages it cannot mark; as root, a warning, and an
// error when a run as root would be refused.
std::vector<ControlProblem> check_node_files(platform::FileSystem& fs, const Config& cfg);

// Prints every problem as "FILE:LINE: warning: ..." or "FILE:LINE: error: ..." on standard
// error and the summary on standard output. 0 when nothing was found, 1 otherwise.
// The disk is `env`'s file system, and "today" the day of its clock.
int check_control_file(platform::Env& env, ControlFileRead read);

}  // namespace urnkeep

// Runs the urnkeep binary of a TestNode and kills it with SIGKILL at a chosen moment: just
// before its n-th change to the file system (a write to a file, a creating or truncating
// open, a rename, a link, an unlink, a truncate, a sync, a change of file times). The process
// runs under ptrace, stopped by a seccomp filter at each call that may change a file, so the
// moment is exact and the same in every run of the same node; killing before each such call
// in turn reaches every state that a crash can leave on disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/node.h"

namespace urnkeep::test {

struct TracedRun {
    bool killed = false;
    int status = -1;        // exit status when not killed
    long changes = 0;       // file-system changes made (before the kill)
    std::string killed_at;  // the call it was killed before, for messages
};

// False when this machine does not let a test trace its child (no ptrace, or not x86-64).
bool tracing_available();

// Runs `node`'s binary with `args` in its root, as TestNode::run does. With `kill_before` n > 0
// the process is killed just before its n-th file-system change; with 0 it runs to its end and
// the result counts its changes.
TracedRun run_traced(const TestNode& node, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, long kill_before);

}  // namespace urnkeep::test

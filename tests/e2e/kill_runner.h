// Runs the urnkeep binary of a TestNode and kills it with SIGKILL at a chosen moment: just
// before its n-th change to the file system (a write to a file, a creating or truncating
// open, a rename, a link, an unlink, a truncate, a sync, a change of file times). The process
// runs under ptrace, stopped by a seccomp filter at each call that may change a file, so the
// moment is exact; killing before each such call in turn reaches every state that a crash can
// leave on disk. (The n-th change of two runs of the same node is the same change only where
// the clock plays no part: a scan's batches close after a second as well as when full.)
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/node.h"

namespace urnkeep::test {

struct TracedRun {
    bool killed = false;
    int status = -1;                       // exit status when not killed
    long changes = 0;                      // file-system changes made (before the kill)
    std::string killed_at;                 // the call it was killed before, for messages
    std::vector<std::string> all_changes;  // of a run to its end: each change, in order
};

// False when this machine does not let a test trace its child (no ptrace, or not x86-64).
bool tracing_available();

// Any program (looked up on PATH), run under the same tracer with every process it starts, and
// held still just before the first file-system change that `hold_at` accepts (it is handed the
// change's description, such as "open (create) /node/netmail/32.msg"). The tracer is a process
// of its own, so that the test may start and wait for other children meanwhile.
class HeldProgram {
  public:
    HeldProgram(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string& output, bool (*hold_at)(const std::string& change));
    ~HeldProgram();
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    // Waits until the program is held; false when it ended first or `seconds` went by.
    bool wait_until_held(double seconds);
    const std::string& held_at() const { return held_at_; }
    // Lets the held program go on.
    void let_go();
    // Waits for the program's end; its exit status, or 128 + signal.
    int wait();

  private:
    std::string read_report_line(double seconds);

    int tracer_ = -1;
    int report_ = -1;  // lines from the tracer: "held <change>", then "exit <status>"
    int go_ = -1;
    std::string pending_;
    std::string held_at_;
    int status_ = -1;
};

// Runs `node`'s binary with `args` in its root, as TestNode::run does. With `kill_before` n > 0
// the process is killed just before its n-th file-system change; with 0 it runs to its end and
// the result counts its changes.
TracedRun run_traced(const TestNode& node, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, long kill_before);
// The same, killed just before the first change that `kill_at` accepts (it is handed each
// change's description in turn), or run to its end when none is. For a moment that depends on
// what the run has done rather than on how many changes it made: the requests a batch takes
// depend on the clock, so two runs of the same node may batch them differently.
TracedRun run_traced_until(const TestNode& node, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::function<bool(const std::string& change)>& kill_at);

}  // namespace urnkeep::test

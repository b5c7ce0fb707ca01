// A temporary FidoNet node for end-to-end tests: a directory with netmail, work, move and
// inbound directories, a control file next to a link to the real urnkeep binary, and a way to
// run that binary and capture what it prints.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace urnkeep::test {

// A stored message to put into a netmail directory.
struct TestMessage {
    std::string from = "John Smith";
    std::string to = "urnkeep";
    std::string subject;
    std::string date = "22 Dec 26  09:44:01";
    int16_t orig_zone = 0, orig_net = 280, orig_node = 5, orig_point = 0;
    int16_t dest_zone = 0, dest_net = 280, dest_node = 1, dest_point = 0;
    uint16_t attr = 0;
    // Stored as given: use "\r" line ends and a final "\0" as a tosser does. A text without
    // its NUL that was written a moment ago counts as one still being written, and the scan
    // leaves it for later. The default is an empty stored text.
    std::string body = std::string(1, '\0');
    // The 190-byte header followed by the body.
    std::string bytes() const;
};

// A request from `from` at 2:280/<orig_node>: `subject`, and `line` as its text, ended with CR
// and the NUL a tosser stores.
TestMessage request_message(const std::string& from, int16_t orig_node, const std::string& subject,
                            const std::string& line);

struct RunResult {
    static constexpr int TIMED_OUT = -2;
    int status = -1;  // exit status, or 128 + signal, or TIMED_OUT
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
};

struct RunOptions {
    // The run is killed after this long: only a hang takes so long.
    int timeout_seconds = 120;
    // Standard output is a pipe whose reader has gone away (as in "urnkeep -r X | head -1"
    // once head has ended); nothing is captured from it.
    bool closed_stdout = false;
    // The process that holds a mount namespace (MountNamespace::pid) to run in, or 0.
    int mount_namespace = 0;
    // The user and group to run as (a test run as root only), or -1: the test's own.
    int uid = -1;
    int gid = -1;
};

// A run of the binary that goes on in the background until TestNode::finish collects it.
struct StartedRun {
    int pid = -1;
    std::string out_path;  // its standard output and standard error, while it runs
    std::string err_path;
    // What it has printed on standard output so far.
    std::string output_so_far() const;
    // Waits until its standard output holds `text`; false after `seconds` without it.
    bool wait_for_output(const std::string& text, double seconds) const;
    int timeout_seconds = 120;  // from the RunOptions it was started with
    int stdout_pipe = -1;       // the write end of a closed pipe, held until the run ends
};

class TestNode {
  public:
    // Creates netmail/, work/, move/ and inbound/ and links the binary as <root>/urnkeep.
    TestNode();

    const std::string& root() const { return dir_.path(); }
    const TempDir& dir() const { return dir_; }
    // DOS-style directory texts for the control file, e.g. "<root>/netmail\".
    std::string dos_dir(const std::string& rel) const;

    // Writes <root>/urnkeep.CTL.
    void write_control(const std::string& text) const;
    // A control file with ADDRESS, NETMAIL, WORKDIR, LOG and INBOUND set for this node,
    // followed by `rest`.
    void write_standard_control(const std::string& rest,
                                const std::string& address = "2:280/1") const;
    // Writes netmail/<name> and gives it the modification time `mtime` when that is not 0.
    void put_message(const std::string& name, const TestMessage& m, long mtime = 0) const;

    // Runs <root>/urnkeep with `args` in `root()`. `env` adds to (or, with an empty value,
    // removes from) the environment; TZ defaults to UTC0 and URNKEEP_CLOCK is left as given.
    RunResult run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) const;
    RunResult run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const RunOptions& options) const;
    // Starts the same run without waiting for it; several may run at once.
    StartedRun start(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const RunOptions& options = {}) const;
    // Waits for a started run and collects what it printed.
    RunResult finish(StartedRun& run) const;

    std::string read(const std::string& rel) const { return dir_.read(rel); }
    bool exists(const std::string& rel) const { return dir_.exists(rel); }
    // Names in a directory below the root, sorted.
    std::vector<std::string> list(const std::string& rel) const { return dir_.list(rel); }

  private:
    TempDir dir_;
    mutable int started_ = 0;  // numbers the output files of started runs
};

// The environment for a child run: this process's own, with TZ=UTC0, then `overrides` (an
// empty value removes the variable), as "NAME=value" texts. URNKEEP_SYSTEM_DIR is always
// there: empty (no system directory) unless `overrides` names one.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides);

// The path of the urnkeep binary under test.
std::string urnkeep_binary();
// The full path of `program` as the shell finds it on PATH; empty when it is not there.
std::string find_program(const std::string& program);
// The text of a fixture file under tests/fixtures.
std::string fixture(const std::string& rel);
// Seconds since 1970 for a UTC date and time, for URNKEEP_CLOCK and file times.
long utc_seconds(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

}  // namespace urnkeep::test

// Reading the control file for a run: the file's bytes, the reader, and the reader's effects
// carried out in the order of the lines that caused them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/control_file.h"
#include "config/run_status.h"
#include "msgbase/run_state.h"
#include "platform/file_system.h"

namespace urnkeep {

// The control file read from `fs`; none, after a line on standard error that names the file
// and the system's reason, when it cannot be read.
std::optional<ControlFileRead> read_control_file(platform::FileSystem& fs, const std::string& path);

// Makes `read.config` the run's config and carries out its effects in order: opens the log
// (status 8 when it cannot), lists the netmail directory, takes the move directories' highest
// numbers, logs and ends the run where the reader says (status 10). Then counts the listing:
// `run.state.netmail_count` tells whether the netmail directory holds a message.
// `before_directories`, when given, runs once after the log is open and before the first look
// into a directory: the run lock goes there, and the status it returns, if any, ends the run.
// Without `scans`, the run makes no scan and the listing leaves out the messages' times, which
// only a scan needs and which cost a look-up of every name.
// Returns the status the run is to end with, after a line on standard error that says why;
// none when it goes on.
std::optional<RunStatus> carry_out_effects(
    RunContext& run, ControlFileRead& read,
    const std::function<std::optional<RunStatus>()>& before_directories = {}, bool scans = true);

// The text of a directory as a sysop shows it: without the separator the reader appends.
std::string written_dir(const std::string& dir);

// Reads the control file at `path` into `run` and carries out its effects. The status the run
// is to end with when the file cannot be read (1) or an effect ends it; none when it goes on.
std::optional<RunStatus> load_control_file_at(RunContext& run, const std::string& path);

// Where a program installed without a control file beside it (say in /usr/bin) finds its own.
inline constexpr const char* SYSTEM_CONTROL_DIR = "/etc/urnkeep/";

// The system's directory of control files: URNKEEP_SYSTEM_DIR when it is set (an empty value
// names none, so that nothing is found there), else SYSTEM_CONTROL_DIR. The tests set it, so
// that a test run on a node never reads the node's own control file; a node never needs it.
std::string system_control_dir();

// The control file that the program at `program_path` reads: the one beside it
// (control_file_path) when it exists, else `system_dir` + the program's file name up to its
// first "." + ".ctl" when that exists, else the one beside it, which the run then fails to open.
// An empty `system_dir` is no directory.
std::string find_control_file(platform::FileSystem& fs, const std::string& program_path,
                              const std::string& system_dir = system_control_dir());

}  // namespace urnkeep

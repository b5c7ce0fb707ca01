// Reading the control file for a run: the file's bytes, the reader, and the reader's effects
// carried out in the order of the lines that caused them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/control_file.h"

namespace urnkeep {

// The control file read from disk; none, after a line on standard error that names the file
// and the system's reason, when it cannot be read.
std::optional<ControlFileRead> read_control_file(const std::string& path);

// Makes `read.config` the run's config() and carries out its effects in order: opens the log
// (status 8 when it cannot), lists the netmail directory, takes the move directories' highest
// numbers, logs and ends the run where the reader says (status 10). Then counts the listing.
// True when the netmail directory holds at least one message.
// `before_directories`, when given, runs once after the log is open and before the first look
// into a directory: the run lock goes there. Without `scans`, the run makes no scan and the
// listing leaves out the messages' times, which only a scan needs and which cost a look-up of
// every name.
bool carry_out_effects(ControlFileRead& read, const std::function<void()>& before_directories = {},
                       bool scans = true);

// The text of a directory as a sysop shows it: without the separator the reader appends.
std::string written_dir(const std::string& dir);

// Reads the control file at `path` and carries out its effects. True when it was read and the
// netmail directory holds at least one message.
bool load_control_file_at(const std::string& path);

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
std::string find_control_file(const std::string& program_path,
                              const std::string& system_dir = system_control_dir());

// Reads the control file that belongs to the program at `program_path` (find_control_file).
bool load_control_file(const std::string& program_path);

}  // namespace urnkeep

// The activity log: one section per run, a header line, time-stamped lines, an empty line.
// A service of every layer: it opens what it is told to open and never ends the run.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/file_stream.h"

namespace urnkeep {

// One log line carries at most this many characters of text.
inline constexpr size_t LOG_LINE_MAX = 199;

// A run's activity log, closed until the control file names one. Its lines are stamped with
// the time of the environment's clock, and its file lives on the environment's file system.
struct Log {
    explicit Log(platform::Env& env) : env(env) {}
    platform::Env& env;
    platform::FileStream file;
    // The failures of the run so far (log_failure, note_failure): work it could not do. The
    // run ends with status 3 when there are any.
    int failures = 0;
};

// Opens `path` for appending and writes the header line. The log open before is closed without
// its closing line.
platform::Status open_log_at(Log& log, const std::string& path);
// Writes each line of `text` as "  hh:mm:ss  <line>", cut at 199 characters. Does nothing
// while no log is open.
void log_text(Log& log, std::string_view text);
// Logs a failure: the lines of `what` (what could not be done; none when empty), then
// "<path>: <the system's reason>" from the status; and notes it (note_failure) as
// "<path>: <the system's reason> (<what>)", the lines of `what` joined by "; ".
void log_failure(Log& log, std::string_view what, const platform::Status& status);
// Counts a failure and writes "urnkeep: <said>" on standard error, so that it reaches cron's
// mail or the journal whatever becomes of standard output and of the log. For failures that
// have no system reason (an election that does not exist); log_failure reports the others.
void note_failure(Log& log, std::string_view said);
// Writes the closing empty line and closes the log.
void close_log(Log& log);

std::string time_text(std::time_t t);  // hh:mm:ss, local
std::string date_text(std::time_t t);  // "Tue 05 Jan 93", local

}  // namespace urnkeep

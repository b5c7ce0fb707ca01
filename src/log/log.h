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
};

// Opens `path` for appending and writes the header line; false (errno telling why) when it
// cannot be opened. The log open before is closed without its closing line.
bool open_log_at(Log& log, const std::string& path);
// Writes each line of `text` as "  hh:mm:ss  <line>", cut at 199 characters. Does nothing
// while no log is open. Returns 0.
int log_text(Log& log, std::string_view text);
// Logs "<path>: <the system's text for err>", the reason under a line that says what failed.
void log_reason(Log& log, const std::string& path, int err);
// Writes the closing empty line and closes the log.
void close_log(Log& log);
bool log_is_open(const Log& log);

std::string time_text(std::time_t t);  // hh:mm:ss, local
std::string date_text(std::time_t t);  // "Tue 05 Jan 93", local

}  // namespace urnkeep

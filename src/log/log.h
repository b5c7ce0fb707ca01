// The activity log: one section per run, a header line, time-stamped lines, an empty line.
// A service of every layer: it opens what it is told to open and never ends the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace urnkeep {

// One log line carries at most this many characters of text.
inline constexpr size_t LOG_LINE_MAX = 199;

// Opens `path` for appending and writes the header line; false (errno telling why) when it
// cannot be opened. The log open before is closed without its closing line.
bool open_log_at(const std::string& path);
// Writes each line of `text` as "  hh:mm:ss  <line>", cut at 199 characters. Does nothing
// while no log is open. Returns 0.
int log_text(std::string_view text);
// Logs "<path>: <the system's text for err>", the reason under a line that says what failed.
void log_reason(const std::string& path, int err);
// Writes the closing empty line and closes the log.
void close_log();
bool log_is_open();

std::string time_text();  // hh:mm:ss, local
std::string date_text();  // "Tue 05 Jan 93", local

}  // namespace urnkeep

// The console. Standard output and standard error speak Linux: "\n" ends a line, and the CR
// that the DOS-born texts carry ("\n\r", "\r\n") is not written. Files keep their CR LF.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace urnkeep::platform {

// Makes the console a mere onlooker: a standard output or error that is closed, or whose
// reader went away, must not stop the run (SIGPIPE is ignored, and a write that fails is
// dropped), since what the run does to its files may not depend on a console line.
void detach_console_from_run();

// Writes that fail are dropped.
void console_write(std::string_view text);
void error_write(std::string_view text);

// "<text>: <the system's reason for the failure>\n" on standard error.
void report_failure(std::string_view text, const Status& failure);

}  // namespace urnkeep::platform

// The console. Standard output and standard error are text-mode streams: every "\n" reaches
// them as CR LF, as on DOS, so "\n\r" is written as CR LF CR.
#pragma once

#include <string_view>

namespace urnkeep::platform {

void console_write(std::string_view text);
void error_write(std::string_view text);

// "<text>: <system text of the last failure>\n" on standard error.
void report_system_error(std::string_view text);

}  // namespace urnkeep::platform

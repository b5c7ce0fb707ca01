// The console. Standard output and standard error speak Linux: "\n" ends a line, and the CR
// that the DOS-born texts carry ("\n\r", "\r\n") is not written. Files keep their CR LF.
#pragma once

#include <string_view>

namespace urnkeep::platform {

void console_write(std::string_view text);
void error_write(std::string_view text);

// "<text>: <system text of the last failure>\n" on standard error.
void report_system_error(std::string_view text);

}  // namespace urnkeep::platform

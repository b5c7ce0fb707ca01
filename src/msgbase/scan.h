// The netmail scan: picks the new messages addressed to the robot and hands each one on.
#pragma once

#include <functional>
#include <string>

#include "platform/dos_time.h"

namespace urnkeep {

using RequestHandler = std::function<int(const std::string& path)>;

// Runs the scan with the real request handler and reports its count.
void scan_switch();
// Returns how many messages the handler took, or -1 when the listing holds no message.
int scan_netmail(const RequestHandler& handler);
int is_newer(platform::DosTime a, platform::DosTime b);

}  // namespace urnkeep

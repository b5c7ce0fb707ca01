// The netmail scan: picks the new messages addressed to the robot and hands each one on.
#pragma once

#include <functional>
#include <string>

#include "msgbase/open_message.h"
#include "platform/dos_time.h"

namespace urnkeep {

// The handler of one message that the scan has opened and whose start it has read.
// 1 when the message was handled, 0 when it is not for this node, -1 when it was left
// unanswered and unmarked for a later run because a file could not be written.
using RequestHandler = std::function<int(OpenMessage& message)>;

// "<netmail_dir>urnkeep.tim": an empty file whose time is the reference of the next scan.
std::string scan_stamp_path();

// Runs the scan with the real request handler and reports its count.
void scan_switch();
// Returns how many messages the handler took, or -1 when the listing holds no message.
//
// The stamp is re-created once every listed message has had its turn, with its time set to two
// seconds before the listing was taken, so that a message that arrived between the listing and
// the stamp is still newer than the stamp at the next scan. Until then it keeps its old time:
// a scan that is killed half way, or that has to leave a message for later (the handler
// answered -1), leaves the next scan the same reference. A listed file shorter than a header
// is not a request: it is left alone and not counted.
int scan_netmail(const RequestHandler& handler);
int is_newer(platform::DosTime a, platform::DosTime b);

}  // namespace urnkeep

// The netmail scan: picks the new messages addressed to the robot and hands each one on.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "config/config.h"
#include "msgbase/open_message.h"
#include "msgbase/run_state.h"
#include "platform/dos_time.h"

namespace urnkeep {

// What became of a message handed to the request handler.
enum class RequestOutcome {
    PASSED_OVER,     // not for this node, or it could not be marked received: left as it was
    HANDLED,         // answered, whatever the answer
    LEFT_FOR_LATER,  // unanswered and unmarked, for a later run: a file could not be written
};

// The handler of one message that the scan has opened and whose start it has read.
using RequestHandler = std::function<RequestOutcome(OpenMessage& message)>;

// "<netmail_dir>urnkeep.tim": an empty file whose time is the reference of the next scan.
std::string scan_stamp_path(const Config& cfg);

// Returns how many messages the handler took, or -1 when the listing holds no message.
//
// The stamp is re-created once every listed message has had its turn, with its time set to two
// seconds before the listing was taken, so that a message that arrived between the listing and
// the stamp is still newer than the stamp at the next scan. Until then it keeps its old time:
// a scan that is killed half way, or that has to leave a message for later (the handler
// answered LEFT_FOR_LATER), leaves the next scan the same reference. A listed file shorter than a
// header is not a request: it is left alone and not counted. A stamp whose time lies in the future
// (the clock was set back) counts as missing. A message from a sender whose name begins with
// the robot's own is passed over like one for someone else. A message that changed within the
// last few seconds and whose text holds no NUL yet is left, unmarked, for the next scan.
// `finish`, when given, is called once every listed message has had its turn (the handler's
// batch is written then) and returns how many messages the handler took that were left for a
// later run after all.
int scan_netmail(RunContext& run, const RequestHandler& handler,
                 const std::function<int()>& finish = {});
int is_newer(platform::DosTime a, platform::DosTime b);
// 1 when the moment `a` (seconds since 1970) lies in a later 2-second unit than `b`. Messages
// are judged on these times, not on packed local times, which repeat an hour when summer time
// ends and when the clock is set back.
int is_newer_time(std::time_t a, std::time_t b);

}  // namespace urnkeep

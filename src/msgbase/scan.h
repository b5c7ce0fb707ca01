// The netmail scan: picks the new messages addressed to the robot and hands each one on.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/open_message.h"
#include "msgbase/run_state.h"

namespace urnkeep {

// What became of a message handed to the request handler.
enum class RequestOutcome {
    PASSED_OVER,  // not for this node: left as it was, and not looked at again
    HANDLED,      // answered, whatever the answer
    // Unanswered and unmarked, for a later scan: it could not be marked, or a file could not
    // be written.
    LEFT_FOR_LATER,
};

// The handler of one message that the scan has opened and whose start it has read.
using RequestHandler = std::function<RequestOutcome(OpenMessage& message)>;

// "<netmail_dir>urnkeep.tim": the scan stamp, what each robot's last scan judged for good.
std::string scan_stamp_path(const Config& cfg);

// What the scan makes of a message's header: a request for the robot, none, or one that only
// PROCESSSENT would let in (marked Sent, not Local: a tosser's import, as crashmail marks them).
enum class ForTheRobot {
    NO,
    YES,
    SENT_PASSED_OVER,
};
ForTheRobot for_the_robot(const MsgHeader& h, const Config& cfg);

// What a scan did.
struct ScanCount {
    int handled = 0;  // messages the handler took; -1 when the listing holds no message
    // Requests for the robot passed over because they are marked Sent while PROCESSSENT is off.
    // They stay out of the stamp's record, so that the first scan after the keyword is added
    // answers them.
    int sent_passed_over = 0;
};

// Returns how many messages the handler took (-1 when the listing holds no message) and how
// many requests it passed over for their Sent mark.
//
// A message is opened only when it may be new to this robot: when the record its last scan left
// in the stamp does not hold the message's inode and time as the listing found them (see
// scan_stamp.h). Without a usable record (no stamp, a damaged one, none for this robot) every
// listed message is looked at. A message that could not be opened or read, that changed within
// the last few seconds and whose text holds no NUL yet (still being written), or that the
// handler left for later, stays out of the new record, and the next scan tries it again. The
// stamp is renewed once every listed message has had its turn: a scan that is killed half way
// leaves the next scan the old record. A listed file shorter than a header is not a request: it
// is left alone and not counted. A message from a sender whose name begins with the robot's own
// is passed over like one for someone else. A second scan in the same run finds the listing
// walked and does nothing. `finish`, when given, is called once every listed message has had
// its turn (the handler's batch is written then) and returns how many messages the handler took
// that were left for a later run after all.
ScanCount scan_netmail(RunContext& run, const RequestHandler& handler,
                       const std::function<int()>& finish = {});

}  // namespace urnkeep

// The request handler: one message that the scan found addressed to the robot, read whole,
// its addresses derived, its request classified (classify_request) and the decision carried
// out (answer_request).
#pragma once

#include "ballot/request_run.h"
#include "msgbase/open_message.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"

namespace urnkeep {

// Answers one message the scan has opened, with its start read: PASSED_OVER when it is not for
// this node, HANDLED once it waits in the scan's batch, which marks and answers it (a batch
// that cannot be written counts its requests in `requests.taken_back`), LEFT_FOR_LATER when it
// could not be marked received or its reply (or, for a ballot, the ledger) could not be
// written: the message is then left unmarked and undisposed. Every reply goes through the
// scan's journal.
RequestOutcome handle_request(RunContext& run, RequestRun& requests, OpenMessage& message);

}  // namespace urnkeep

// The acting of a request's decision (classify_request), from top to bottom: whether it may be
// answered now, its journal entry, its ledger looked at for a ballot, its reply written whole
// under a temporary name, and its place in the batch. The batch (ballot_batch.h) then marks the
// request, records the ballot, names the reply, logs and disposes of the request.
#pragma once

#include "ballot/classify_request.h"
#include "ballot/request_run.h"
#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/open_message.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"

namespace urnkeep {

// Carries out `decision` for the message `m` addressed to this node, `h` being its header as
// read: HANDLED once the request waits in the batch, LEFT_FOR_LATER (logged) when it may not be
// answered now or a file could not be written; nothing is marked then, and a reply begun is
// gone.
RequestOutcome answer_request(RunContext& run, RequestRun& requests, OpenMessage& m, MsgHeader h,
                              const NodeAddress& sender, const RequestDecision& decision);

}  // namespace urnkeep

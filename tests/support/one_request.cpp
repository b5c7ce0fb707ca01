/*
 * Takes one message file through opening, reading, handling and finishing its batch, in that
 * order, and reduces the result to one outcome.
 */
#include "support/one_request.h"

#include "ballot/ballot_batch.h"
#include "ballot/request.h"
#include "ballot/request_run.h"
#include "msgbase/open_message.h"

namespace urnkeep::test {

RequestOutcome answer_one(RunContext& run, const std::string& path) {
    OpenMessage m;
    if (!open_message(run.env.fs, path, m).ok() || !read_message_start(m))
        return RequestOutcome::PASSED_OVER;
    read_message_rest(m);
    RequestRun requests;
    RequestOutcome outcome = handle_request(run, requests, m);
    // The handler's outcome stands only if finish_requests returns no positive count.
    return finish_requests(run, requests) > 0 ? RequestOutcome::LEFT_FOR_LATER : outcome;
}

}  // namespace urnkeep::test

// One message handed to the request handler as a scan hands it, for the tests and the fuzz
// target that look at the handler alone.
#pragma once

#include <string>

#include "msgbase/run_state.h"
#include "msgbase/scan.h"

namespace urnkeep::test {

// Opens and reads the message at `path` and answers it in a batch of its own, written at once:
// the handler's outcome, LEFT_FOR_LATER when the batch was taken back, and PASSED_OVER when the
// file cannot be opened or is shorter than a header (which the scan passes over unopened or
// unhanded).
RequestOutcome answer_one(RunContext& run, const std::string& path);

}  // namespace urnkeep::test

#include "driver/scan_switch.h"

#include "ballot/ballot_batch.h"
#include "ballot/reply_journal.h"
#include "ballot/request.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/format.h"

namespace urnkeep {

void scan_switch() {
    const RunState& state = run_state();
    int listed = state.netmail_count;
    // What a stopped run left half done is finished first, under the same run lock.
    complete_journal();
    RequestRun run;
    int n = scan_netmail([&run](OpenMessage& m) { return handle_request(m, run); },
                         [&run] { return finish_requests(run); });
    // A netmail directory without messages (a run with --empty-ok): nothing was processed.
    if (n < 0) n = 0;
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(sformat("scanned %d messages, %d processed\n", state.netmail_count, n));
}

}  // namespace urnkeep

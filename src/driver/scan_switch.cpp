#include "driver/scan_switch.h"

#include "ballot/ballot_batch.h"
#include "ballot/reply_journal.h"
#include "ballot/request.h"
#include "log/log.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/format.h"

namespace urnkeep {

void scan_switch(RunContext& run) {
    int listed = run.state.netmail_count;
    // What a stopped run left half done is finished first, under the same run lock.
    complete_journal(run);
    RequestRun requests;
    int n = scan_netmail(
        run, [&](OpenMessage& m) { return handle_request(run, requests, m); },
        [&] { return finish_requests(run, requests); });
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(run.log, sformat("scanned %d messages, %d processed\n", run.state.netmail_count, n));
}

}  // namespace urnkeep

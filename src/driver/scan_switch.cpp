#include "driver/scan_switch.h"

#include "ballot/ballot_batch.h"
#include "ballot/journal_recovery.h"
#include "ballot/request.h"
#include "driver/leftovers.h"
#include "log/log.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/format.h"
#include "results/packet.h"

namespace urnkeep {

void scan_switch(RunContext& run) {
    int listed = run.state.netmail_count;
    // A posting that was stopped while it named its packets is finished by the next run,
    // whichever switch it has.
    for (const Election& e : run.config.elections) complete_posting(run, e);
    // What a stopped run left half done is finished first, under the same run lock. Until it
    // is, nothing is answered: a request the journal names may be marked received, and the
    // scan would pass it over for ever, or answer it a second time.
    JournalRecovery recovery = complete_journal(run);
    if (!recovery.complete) {
        const std::string why = sformat("scan refused: %s (see \"After a crash\" in the README)\n",
                                        recovery.problem.c_str());
        platform::console_write(why);
        platform::error_write(sformat("%s: %s", PROGRAM_NAME, why.c_str()));
        log_text(run.log, why);
        run.state.refused = true;
        return;
    }
    // The journal is finished: a reply file that no journal of this robot's names any more,
    // or what a power failure left of one, is gone before the scan writes its own.
    remove_stale_replies(run);
    RequestRun requests;
    int n = scan_netmail(
        run, [&](OpenMessage& m) { return handle_request(run, requests, m); },
        [&] { return finish_requests(run, requests); });
    // A netmail directory without messages (a run with --empty-ok): nothing was processed.
    if (n < 0) n = 0;
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(run.log, sformat("scanned %d messages, %d processed\n", run.state.netmail_count, n));
}

}  // namespace urnkeep

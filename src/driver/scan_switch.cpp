#include "driver/scan_switch.h"

#include "ballot/ballot_batch.h"
#include "ballot/journal_recovery.h"
#include "ballot/request.h"
#include "config/lookup.h"
#include "driver/leftovers.h"
#include "driver/load_control.h"
#include "driver/load_nodelist.h"
#include "log/log.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/random_source.h"
#include "results/packet.h"

namespace urnkeep {

namespace {

// One line for each reason that held requests back, on standard error and in the log: a run
// after another that waits says so again, until the lists can be used.
void report_waiting(RunContext& run, const RequestRun& requests) {
    for (const auto& [reason, elections] : requests.waiting_for_lists) {
        int count = 0;
        std::string names;
        for (const auto& [name, n] : elections) {
            count += n;
            names += (names.empty() ? "" : ", ") + name;
        }
        const std::string line =
            sformat("%s; %d request%s for %s wait%s for a later run\n", reason.c_str(), count,
                    count == 1 ? "" : "s", names.c_str(), count == 1 ? "s" : "");
        log_text(run.log, line);
        platform::error_write(sformat("%s: %s", PROGRAM_NAME, line.c_str()));
        run.state.lists_waited = true;
    }
}

}  // namespace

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
    platform::KernelRandom random;
    requests.random = run.env.random ? run.env.random : &random;
    // The lists are read once per run, when the first request needs them.
    requests.lists = [&run]() -> const ListedElectorate& {
        if (!run.state.electorate)
            run.state.electorate =
                load_electorate(run.env.fs, run.config, today(run.env.clock.now()));
        return *run.state.electorate;
    };
    ScanCount count = scan_netmail(
        run, [&](OpenMessage& m) { return handle_request(run, requests, m); },
        [&] { return finish_requests(run, requests); });
    report_waiting(run, requests);
    // A netmail directory without messages (a run with --empty-ok): nothing was processed.
    int n = count.handled < 0 ? 0 : count.handled;
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(run.log, sformat("scanned %d messages, %d processed\n", run.state.netmail_count, n));
    // Requests that a tosser imported and marked Sent: without PROCESSSENT none of them would
    // ever be answered, and nothing else would say so.
    if (count.sent_passed_over > 0) {
        const std::string said =
            sformat("%d messages marked Sent passed over (PROCESSSENT is not set)\n",
                    count.sent_passed_over);
        platform::console_write(said);
        log_text(run.log, said);
        platform::error_write(sformat("%s: %s: %s", PROGRAM_NAME,
                                      written_dir(run.config.netmail_dir.value_or("")).c_str(),
                                      said.c_str()));
    }
}

}  // namespace urnkeep

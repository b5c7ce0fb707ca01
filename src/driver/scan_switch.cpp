#include "driver/scan_switch.h"

#include "ballot/request.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/format.h"

namespace urnkeep {

void scan_switch() {
    const RunState& run = run_state();
    int listed = run.netmail_count;
    int n = scan_netmail([](OpenMessage& m) { return handle_request(m); });
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(sformat("scanned %d messages, %d processed\n", run.netmail_count, n));
}

}  // namespace urnkeep

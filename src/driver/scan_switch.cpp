#include "driver/scan_switch.h"

#include "ballot/request.h"
#include "config/config.h"
#include "log/log.h"
#include "msgbase/scan.h"
#include "platform/console.h"
#include "platform/format.h"

namespace urnkeep {

void scan_switch() {
    const Config& cfg = config();
    int listed = cfg.netmail_count;
    int n = scan_netmail([](OpenMessage& m) { return handle_request(m); });
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(sformat("scanned %d messages, %d processed\n", cfg.netmail_count, n));
}

}  // namespace urnkeep

#include "msgbase/scan.h"

// Placeholder until the scan lands.
namespace urnkeep {
void scan_switch() {}
int scan_netmail(const RequestHandler&) { return -1; }
int is_newer(platform::DosTime a, platform::DosTime b) { return a.packed() > b.packed(); }
}  // namespace urnkeep

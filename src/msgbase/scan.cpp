#include "msgbase/scan.h"

#include <optional>
#include <string_view>

#include "ballot/request.h"
#include "config/config.h"
#include "config/text_scan.h"
#include "driver/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_list.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Re-creates the stamp empty. Nothing is reported when that fails: the next scan then
// compares against the older time again.
void renew_stamp(const std::string& stamp, const Config& cfg) {
    platform::FileStream f;
    if (!f.open(stamp, platform::OpenMode::WRITE, false) || !f.close()) return;
    // One 2-second unit before the listing, not the moment of re-creation: a message that
    // arrived in between is not in this listing, and must be newer than the stamp next time.
    if (cfg.netmail_list) platform::set_file_time(stamp, cfg.netmail_list->listed_at - 2);
}

bool for_the_robot(const MsgHeader& h, const Config& cfg) {
    if (h.Attribute & ATTR_RECD) return false;
    // Sent marks a message written here and already sent, unless the tosser marks its imports
    // Sent too: then only Local (written here) tells them apart.
    if (h.Attribute & ATTR_SENT) {
        if (!(cfg.flags & FLAG_PROCESS_SENT) || (h.Attribute & ATTR_LOCAL)) return false;
    }
    if (!cfg.my_address) return false;
    if (h.destNode != cfg.my_address->node) return false;
    if (h.destNet != cfg.my_address->net) return false;
    std::string to = header_text(h.toUserName, sizeof h.toUserName);
    const char* p = to.c_str();
    skip_blanks(p);
    std::string_view robot = PROGRAM_NAME;
    return equal_nocase(std::string_view(p).substr(0, robot.size()), robot);
}

}  // namespace

std::string scan_stamp_path() {
    return sformat("%s%s.tim", config().netmail_dir.value_or("").c_str(), PROGRAM_NAME);
}

void scan_switch() {
    const Config& cfg = config();
    int listed = cfg.netmail_count;
    int n = scan_netmail([](OpenMessage& m) { return handle_request(m); });
    platform::console_write(sformat("%d messages processed out of %d\n\r", n, listed));
    log_text(sformat("scanned %d messages, %d processed\n", cfg.netmail_count, n));
}

int scan_netmail(const RequestHandler& handler) {
    Config& cfg = config();
    if (!cfg.netmail_dir) return -1;
    std::string stamp = scan_stamp_path();

    std::optional<platform::DosTime> reference;
    if (!(cfg.flags & FLAG_SCAN_ALL) && platform::file_exists(stamp)) {
        reference = platform::file_dos_time(stamp);
    }
    if (!reference) cfg.flags |= FLAG_SCAN_ALL;

    if (!cfg.netmail_list || msg_list_count(*cfg.netmail_list) == 0) {
        renew_stamp(stamp, cfg);
        return -1;
    }

    int count = 0;
    bool deferred = false;
    while (const std::string* next = next_msg_path(*cfg.netmail_list)) {
        OpenMessage m;
        if (!open_message(*next, m)) continue;
        if (reference) {
            std::optional<platform::DosTime> t = m.file.dos_time();
            if (!t || !is_newer(*t, *reference)) continue;
        }
        if (!read_message_start(m)) continue;
        if (!for_the_robot(decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data())), cfg))
            continue;
        int result = handler(m);
        if (result > 0) ++count;
        if (result < 0) deferred = true;
    }
    // The stamp moves on only once every listed message has had its turn: a run stopped half
    // way leaves the old stamp, so the next scan looks again at the messages this one did not
    // reach (those it answered carry Recd by then). A message the handler had to leave for a
    // later run (a file could not be written) keeps the old stamp as well.
    if (!deferred) renew_stamp(stamp, cfg);
    return count;
}

int is_newer(platform::DosTime a, platform::DosTime b) {
    return a.packed() > b.packed() ? 1 : 0;
}

}  // namespace urnkeep

#include "msgbase/scan.h"

#include <ctime>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_list.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"

namespace urnkeep {

namespace {

// A message whose file changed this recently and whose text holds no NUL yet may still be
// being written (an editor, a tosser writing in pieces): it is left for the next scan. Every
// tosser ends a stored text with a NUL.
constexpr std::time_t SETTLE_SECONDS = 5;

// Re-creates the stamp empty. The new stamp is a new file put in place of the old one, so that
// a link or a FIFO at its name is replaced, never written through. When that fails, the next
// scan compares against the older time again.
void renew_stamp(RunContext& run, const std::string& stamp) {
    const std::optional<MsgList>& listing = run.state.netmail_list;
    // One 2-second unit before the listing, not the moment of re-creation: a message that
    // arrived in between is not in this listing, and must be newer than the stamp next time.
    std::time_t t = listing ? listing->listed_at - 2 : run.env.clock.now();
    if (platform::Status s = platform::renew_empty_file(run.env, stamp, t); !s.ok()) {
        log_failure(
            run.log,
            sformat("can't renew %s, the next scan looks again from the old time", stamp.c_str()),
            s);
    }
}

// The reference time of this scan: the stamp's modification time, or none when every message
// is to be looked at (no stamp, a stamp that is not a regular file, or one whose time lies in
// the future because the clock was set back).
std::optional<std::time_t> stamp_reference(RunContext& run, const std::string& stamp) {
    const std::optional<MsgList>& listing = run.state.netmail_list;
    std::time_t t = 0;
    switch (platform::entry_kind(run.env.fs, stamp, &t)) {
        case platform::EntryKind::NONE:
            return std::nullopt;
        case platform::EntryKind::REGULAR:
            break;
        default:
            log_text(run.log, sformat("%s is not a regular file, it is replaced\n", stamp.c_str()));
            return std::nullopt;
    }
    std::time_t now = listing ? listing->listed_at : run.env.clock.now();
    if (t > now) {
        log_text(run.log,
                 sformat("%s lies in the future, every message not marked received is looked at\n",
                         stamp.c_str()));
        return std::nullopt;
    }
    return t;
}

bool begins_with_robot_name(const char* field, size_t width) {
    std::string text = header_text(field, width);
    const char* p = text.c_str();
    skip_blanks(p);
    std::string_view robot = PROGRAM_NAME;
    return equal_nocase(std::string_view(p).substr(0, robot.size()), robot);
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
    if (!begins_with_robot_name(h.toUserName, sizeof h.toUserName)) return false;
    // Replies and packets of this robot, and of every other one, go out under its own name: a
    // message from that name is never answered, so that a reply that comes back (forged, or
    // bounced by a robot elsewhere) cannot start an exchange without end.
    return !begins_with_robot_name(h.fromUserName, sizeof h.fromUserName);
}

// True when the message may still be growing: changed within the last few seconds of the
// run's clock (or later than it says), and no NUL yet after the header.
bool still_being_written(platform::Clock& clock, OpenMessage& m) {
    std::optional<std::time_t> t = m.file.mtime();
    if (!t || clock.now() - *t >= SETTLE_SECONDS) return false;
    read_message_rest(m);
    return m.bytes.find('\0', MSG_HEADER_SIZE) == std::string::npos;
}

}  // namespace

std::string scan_stamp_path(const Config& cfg) {
    return sformat("%s%s.tim", cfg.netmail_dir.value_or("").c_str(), PROGRAM_NAME);
}

int scan_netmail(RunContext& run, const RequestHandler& handler,
                 const std::function<int()>& finish) {
    const Config& cfg = run.config;
    RunState& state = run.state;
    if (!cfg.netmail_dir) return -1;
    std::string stamp = scan_stamp_path(cfg);

    // The control file may ask for every message to be looked at; a run that finds no usable
    // stamp does so from then on, in every scan it makes.
    std::optional<std::time_t> reference;
    if (!(cfg.flags & FLAG_SCAN_ALL) && !state.scan_all) reference = stamp_reference(run, stamp);
    if (!reference) state.scan_all = true;

    if (!state.netmail_list || msg_list_count(*state.netmail_list) == 0) {
        renew_stamp(run, stamp);
        return -1;
    }

    int count = 0;
    bool deferred = false;
    while (const std::string* next = next_msg_path(*state.netmail_list)) {
        OpenMessage m;
        if (platform::Status s = open_message(run.env.fs, *next, m); !s.ok()) {
            // Listed as a regular file, and something else by now.
            if (platform::not_regular_file(s))
                log_text(run.log,
                         sformat("%s is not a regular file, passed over\n", next->c_str()));
            continue;
        }
        if (reference) {
            std::optional<std::time_t> t = m.file.mtime();
            if (!t || !is_newer_time(*t, *reference)) continue;
        }
        if (!read_message_start(m)) continue;
        if (!for_the_robot(decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data())), cfg))
            continue;
        if (still_being_written(run.env.clock, m)) {
            deferred = true;
            continue;
        }
        switch (handler(m)) {
            case RequestOutcome::HANDLED:
                ++count;
                break;
            case RequestOutcome::LEFT_FOR_LATER:
                deferred = true;
                break;
            case RequestOutcome::PASSED_OVER:
                break;
        }
    }
    // Ballots whose batch could not be written were counted as they were taken.
    if (int taken_back = finish ? finish() : 0; taken_back > 0) {
        count -= taken_back;
        deferred = true;
    }
    // The stamp moves on only once every listed message has had its turn: a run stopped half
    // way leaves the old stamp, so the next scan looks again at the messages this one did not
    // reach (those it answered carry Recd by then). A message left for a later run (a file
    // could not be written, or it was still being written) keeps the old stamp as well.
    if (!deferred) renew_stamp(run, stamp);
    return count;
}

int is_newer_time(std::time_t a, std::time_t b) {
    // File times are kept to the second; the stamp counts, as it always has, in 2-second units.
    return a / 2 > b / 2 ? 1 : 0;
}

int is_newer(platform::DosTime a, platform::DosTime b) {
    return a.packed() > b.packed() ? 1 : 0;
}

}  // namespace urnkeep

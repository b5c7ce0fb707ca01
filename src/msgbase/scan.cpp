#include "msgbase/scan.h"

#include <ctime>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "config/text_scan.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_list.h"
#include "msgbase/run_state.h"
#include "msgbase/scan_stamp.h"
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

// Room for the records of a few robots in a directory of a million messages.
constexpr long MAX_STAMP_BYTES = 256L << 20;

// The record of this robot's last scan, or none when every message is to be looked at: no stamp
// (never made, or deleted to have every message looked at again), one that is no regular file,
// cannot be read, is damaged or holds no record of this robot. `stamp` receives what the file
// holds, so that the records of other robots go back into it unchanged.
std::optional<SeenFiles> read_stamp(RunContext& run, const std::string& path,
                                    const std::string& robot, ScanStamp& stamp) {
    switch (platform::entry_kind(run.env.fs, path)) {
        case platform::EntryKind::NONE:
            return std::nullopt;
        case platform::EntryKind::REGULAR:
            break;
        default:
            log_text(run.log, sformat("%s is not a regular file, it is replaced\n", path.c_str()));
            return std::nullopt;
    }
    platform::FileStream in;
    if (platform::Status s = in.open(run.env.fs, path, platform::OpenMode::READ, false); !s.ok()) {
        log_failure(
            run.log,
            sformat("can't read %s, every message not marked received is looked at", path.c_str()),
            s);
        return std::nullopt;
    }
    // A stamp holds some 20 bytes for each message of each robot sharing the directory: one
    // far larger is nothing this program wrote, and is not read into memory.
    long size = in.size();
    std::string text = size >= 0 && size <= MAX_STAMP_BYTES ? in.read_rest() : std::string("?");
    (void)in.close();  // read only: nothing to lose
    // Empty, as an earlier version left it: no record, and nothing damaged either.
    std::optional<ScanStamp> parsed = text.empty() ? ScanStamp{} : parse_scan_stamp(text);
    if (!parsed) {
        log_text(run.log, sformat("%s is damaged, every message not marked received is looked at\n",
                                  path.c_str()));
        return std::nullopt;
    }
    stamp = std::move(*parsed);
    std::optional<SeenFiles> seen = seen_files_of(stamp, robot);
    if (!seen)
        log_text(run.log,
                 sformat("%s holds no scan of %s, every message not marked received is looked at\n",
                         path.c_str(), robot.c_str()));
    return seen;
}

// Puts the new stamp in place: a new file, so that a link or a FIFO at its name is replaced,
// never written through. Its time, one 2-second unit before the listing, tells the operator
// when the scan was; the scans themselves go by the records. When it fails, the next scan
// goes by the old stamp and looks at what this one judged once more.
void write_stamp(RunContext& run, const std::string& path, const ScanStamp& stamp,
                 const std::string& robot, SeenFiles seen) {
    const std::optional<MsgList>& listing = run.state.netmail_list;
    std::time_t t = listing ? listing->listed_at - 2 : run.env.clock.now();
    platform::Status s =
        platform::renew_file(run.env, path, scan_stamp_text(stamp, robot, std::move(seen)), t);
    if (!s.ok())
        log_failure(run.log,
                    sformat("can't renew %s, the next scan goes by the old one", path.c_str()), s);
}

bool begins_with_robot_name(const char* field, size_t width) {
    std::string text = header_text(field, width);
    const char* p = text.c_str();
    skip_blanks(p);
    return starts_with_nocase(p, PROGRAM_NAME);
}

}  // namespace

ForTheRobot for_the_robot(const MsgHeader& h, const Config& cfg) {
    if (h.Attribute & ATTR_RECD) return ForTheRobot::NO;
    // Sent marks a message written here and already sent, unless the tosser marks its imports
    // Sent too: then only Local (written here) tells them apart.
    const bool sent = h.Attribute & ATTR_SENT;
    if (sent && (h.Attribute & ATTR_LOCAL)) return ForTheRobot::NO;
    if (!cfg.my_address) return ForTheRobot::NO;
    if (h.destNode != cfg.my_address->node) return ForTheRobot::NO;
    if (h.destNet != cfg.my_address->net) return ForTheRobot::NO;
    if (!begins_with_robot_name(h.toUserName, sizeof h.toUserName)) return ForTheRobot::NO;
    // Replies and packets of this robot, and of every other one, go out under its own name: a
    // message from that name is never answered, so that a reply that comes back (forged, or
    // bounced by a robot elsewhere) cannot start an exchange without end.
    if (begins_with_robot_name(h.fromUserName, sizeof h.fromUserName)) return ForTheRobot::NO;
    // A request all the same: said, and looked at again until the keyword is there.
    if (sent && !(cfg.flags & FLAG_PROCESS_SENT)) return ForTheRobot::SENT_PASSED_OVER;
    return ForTheRobot::YES;
}

namespace {

// True when the message may still be growing: changed within the last few seconds of the
// run's clock (or later than it says), and no NUL yet after the header.
bool still_being_written(platform::Clock& clock, OpenMessage& m) {
    std::optional<std::time_t> t = m.file.mtime();
    if (!t || clock.now() - *t >= SETTLE_SECONDS) return false;
    read_message_rest(m);
    return m.bytes.find('\0', MSG_HEADER_SIZE) == std::string::npos;
}

// What became of a listed message that the scan looked at.
enum class Turn {
    JUDGED,   // no request for the robot, or passed over by the handler: no need to look again
    HANDLED,  // handed on and answered
    LEFT,     // not handled: it could not be opened or read, is still being written, or the
              // handler left it for later; the next scan looks again
    SENT,     // a request passed over for its Sent mark: the next scan looks again, so that it
              // is answered once PROCESSSENT is set
};

// True, after a log line with the reason, when a read of the message failed.
bool unreadable(Log& log, const OpenMessage& m) {
    if (m.read_error.ok()) return false;
    log_failure(log, sformat("can't read %s, left for the next scan", m.path.c_str()),
                m.read_error);
    return true;
}

Turn take_turn(RunContext& run, const std::string& path, const RequestHandler& handler) {
    OpenMessage m;
    if (platform::Status s = open_message(run.env.fs, path, m); !s.ok()) {
        if (platform::not_regular_file(s)) {
            // Listed as a regular file, and something else by now.
            log_text(run.log, sformat("%s is not a regular file, passed over\n", path.c_str()));
        } else if (!platform::name_missing(s)) {
            log_failure(run.log, sformat("can't open %s, left for the next scan", path.c_str()), s);
        }
        return Turn::LEFT;
    }
    // Shorter than a header: no request, until it changes.
    if (!read_message_start(m)) return unreadable(run.log, m) ? Turn::LEFT : Turn::JUDGED;
    switch (for_the_robot(decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data())),
                          run.config)) {
        case ForTheRobot::NO:
            return Turn::JUDGED;
        case ForTheRobot::SENT_PASSED_OVER:
            return Turn::SENT;
        case ForTheRobot::YES:
            break;
    }
    if (still_being_written(run.env.clock, m)) return Turn::LEFT;
    // The whole text before the handler sees it: a request is never answered on a part.
    read_message_rest(m);
    if (unreadable(run.log, m)) return Turn::LEFT;
    switch (handler(m)) {
        case RequestOutcome::HANDLED:
            return Turn::HANDLED;
        case RequestOutcome::PASSED_OVER:
            return Turn::JUDGED;
        case RequestOutcome::LEFT_FOR_LATER:
            break;
    }
    return Turn::LEFT;
}

// Gives every listed message its turn and counts what the handler took. What the scan
// judged for good goes into `seen`; what it could not judge stays out, and the next scan looks
// at it again.
ScanCount walk_listing(RunContext& run, MsgList& listing, const std::optional<SeenFiles>& before,
                       const RequestHandler& handler, SeenFiles& seen) {
    seen.files.reserve(listing.files.size());
    ScanCount count;
    while (const std::string* next = next_msg_path(listing)) {
        const platform::ListedFile& listed = last_listed(listing);
        // The last scan's record holds it as it is now: it is not opened at all.
        if (before && seen_before(*before, listed)) {
            seen.files.push_back({listed.inode, listed.mtime});
            continue;
        }
        switch (take_turn(run, *next, handler)) {
            case Turn::JUDGED:
                // Into the record, unless it changed so lately that it may change again
                // within the same second.
                if (settled(listed, listing.files_listed_at))
                    seen.files.push_back({listed.inode, listed.mtime});
                break;
            case Turn::HANDLED:
                // Marked received: its time has changed, and the next scan, finding the
                // mark, judges it for good.
                ++count.handled;
                break;
            case Turn::SENT:
                ++count.sent_passed_over;
                break;
            case Turn::LEFT:
                break;
        }
    }
    return count;
}

}  // namespace

std::string scan_stamp_path(const Config& cfg) {
    return sformat("%s%s.tim", cfg.netmail_dir.value_or("").c_str(), PROGRAM_NAME);
}

ScanCount scan_netmail(RunContext& run, const RequestHandler& handler,
                       const std::function<int()>& finish) {
    const Config& cfg = run.config;
    RunState& state = run.state;
    const ScanCount nothing_listed{-1, 0};
    if (!cfg.netmail_dir) return nothing_listed;
    const std::string stamp_path = scan_stamp_path(cfg);
    const std::string robot = robot_key(cfg.my_address);

    // A second scan of the run finds the listing walked: it has nothing to judge, and the first
    // scan's record stays as it was written.
    if (state.netmail_list && msg_list_count(*state.netmail_list) > 0 &&
        !msg_list_unwalked(*state.netmail_list))
        return {};

    // The control file may ask for every message to be looked at; a run that finds no usable
    // record does so from then on, in every scan it makes.
    ScanStamp stamp;
    std::optional<SeenFiles> before = read_stamp(run, stamp_path, robot, stamp);
    if (!before || (cfg.flags & FLAG_SCAN_ALL)) state.scan_all = true;
    if (state.scan_all) before.reset();

    SeenFiles seen;
    if (!state.netmail_list || msg_list_count(*state.netmail_list) == 0) {
        write_stamp(run, stamp_path, stamp, robot, seen);
        return nothing_listed;
    }
    ScanCount count = walk_listing(run, *state.netmail_list, before, handler, seen);
    // Ballots whose batch could not be written were counted as they were taken; their messages
    // were handled, so no record holds them.
    if (int taken_back = finish ? finish() : 0; taken_back > 0) count.handled -= taken_back;
    // The stamp is renewed only once every listed message has had its turn: a run stopped half
    // way leaves the old one, and the next scan judges again what this one did not reach.
    write_stamp(run, stamp_path, stamp, robot, std::move(seen));
    return count;
}

}  // namespace urnkeep

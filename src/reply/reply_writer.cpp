#include "reply/reply_writer.h"

#include <cerrno>

#include "log/log.h"
#include "msgbase/msg_number.h"
#include "msgbase/msgid_serial.h"
#include "msgbase/run_state.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/temp_file.h"
#include "reply/reply_body.h"

namespace urnkeep {

namespace {

// The text that fills "return receipt (%s)".
std::string subject_text(ReplyKind kind, const ReplyItem& item) {
    switch (kind) {
        case LIST_CHOICES:
        case BAD_CHOICE:
        case TOO_LATE:
        case TOO_SOON:
        case WRONG_CODE:
            return item.election ? item.election->name : item.text;
        default:
            return item.text;
    }
}

// A confirmation request is answered by replying to it: its subject begins with the election's
// name, which a reply keeps after its "Re:", so that the answer reaches the election.
std::string reply_subject(ReplyKind kind, const ReplyItem& item) {
    if (kind == ENQUIRY)
        return (item.election ? item.election->name : item.text) + " - confirm your ballot";
    return "return receipt (" + subject_text(kind, item) + ")";
}

MsgHeader reply_header(ReplyKind kind, const ReplyItem& item, const MsgHeader& request,
                       const NodeAddress& sender, const NodeAddress& me) {
    MsgHeader h;
    set_header_text(h.fromUserName, sizeof h.fromUserName,
                    sformat("%s v%s", PROGRAM_NAME, PROGRAM_VERSION));
    set_header_text(h.toUserName, sizeof h.toUserName,
                    header_text(request.fromUserName, sizeof request.fromUserName));
    set_header_text(h.subject, sizeof h.subject, reply_subject(kind, item));
    format_message_date(h.DateTime);
    h.timesRead = 0;
    h.destNode = sender.node;
    h.origNode = me.node;
    h.cost = 50;
    h.origNet = me.net;
    h.destNet = sender.net;
    h.destZone = sender.zone;
    h.origZone = me.zone;
    h.destPoint = sender.point;
    h.origPoint = me.point;
    h.replyTo = 0;
    h.Attribute = config().reply_attr;
    h.nextReply = 0;
    return h;
}

void write_kludges(platform::FileStream& out, const NodeAddress& sender, const NodeAddress& me,
                   uint32_t serial_number) {
    const Config& cfg = config();
    if (me.point != 0)
        out.write(
            sformat("\x01"
                    "FMPT %d\n",
                    me.point));
    if (sender.point != 0)
        out.write(
            sformat("\x01"
                    "TOPT %d\n",
                    sender.point));
    if (me.zone != sender.zone || (cfg.flags & FLAG_FORCE_INTL)) {
        out.write(
            sformat("\x01"
                    "INTL %d:%d/%d %d:%d/%d\n",
                    sender.zone, sender.net, sender.node, me.zone, me.net, me.node));
    }
    unsigned long serial = serial_number;
    if (me.point != 0) {
        out.write(
            sformat("\x01"
                    "MSGID: %d:%d/%d.%d %lx\n",
                    me.zone, me.net, me.node, me.point, serial));
    } else {
        out.write(
            sformat("\x01"
                    "MSGID: %d:%d/%d %lx\n",
                    me.zone, me.net, me.node, serial));
    }
    if (cfg.flags & FLAG_DIRECT)
        out.write(
            "\x01"
            "FLAGS DIR\n");
}

void report_not_created(const std::string& path) {
    int err = errno;
    platform::console_write(sformat("Error opening %s.\n\r", path.c_str()));
    log_text(sformat("can't open %s. receipt not sent\n", path.c_str()));
    log_reason(path, err);
}

}  // namespace

namespace {

// Writes a reply whole into `out`; false when it could not be written.
bool write_reply(platform::FileStream& out, ReplyKind kind, const ReplyItem& item,
                 const MsgHeader& request, const NodeAddress& sender, uint32_t serial) {
    const NodeAddress me = config().my_address.value_or(NodeAddress{});
    MsgHeader h = reply_header(kind, item, request, sender, me);
    auto bytes = encode_header(h);
    out.write_bytes(bytes.data(), bytes.size());
    out.set_text(true);
    write_kludges(out, sender, me, serial);
    if (kind >= LIST_ELECTIONS && kind <= LAST_REPLY_KIND)
        write_reply_body(out, kind, item, sender);
    out.write(sformat("\n\x01PID: %s v%s\n", PROGRAM_NAME, PROGRAM_VERSION));
    out.put('\0');
    return out.flush();
}

// The message name the reply is to take; the number is taken first and stays taken, whatever
// happens to this reply. Empty when every number is taken.
std::string reply_path() {
    Config& cfg = config();
    const std::string dir = cfg.netmail_dir.value_or("");
    std::string name = next_free_message_name(run_state().netmail_last, dir);
    return name.empty() ? name : dir + name;
}

}  // namespace

std::optional<PreparedReply> prepare_reply(ReplyKind kind, const ReplyItem& item,
                                           const MsgHeader& request, const NodeAddress& sender) {
    const std::string dir = config().netmail_dir.value_or("");
    // A reply that cannot be named at all is not written: the request is left for a later run.
    PreparedReply r;
    r.path = reply_path();
    if (r.path.empty()) return std::nullopt;  // the handler logs the request it leaves
    // A reply whose MSGID could repeat one is not written at all (the serials say why).
    std::optional<uint32_t> serial = msgid_serial();
    if (!serial) return std::nullopt;

    // The reply is written whole before it is given its message name, so that a tosser
    // scanning the directory never picks up half a message: as a file without a name where the
    // file system allows, else under a temporary name.
    platform::FileStream out;
    bool unnamed = out.open(dir, platform::OpenMode::CREATE_UNNAMED, false);
    if (!unnamed && !platform::create_temp_file(dir, 'r', out, r.temp, false)) {
        report_not_created(r.path);
        return std::nullopt;
    }
    bool written = write_reply(out, kind, item, request, sender, *serial);
    if (unnamed && written) {
        r.unnamed = std::move(out);
        return r;
    }
    if (!out.close() || !written) {
        if (!unnamed) platform::remove_file(r.temp);
        report_not_created(r.path);
        return std::nullopt;
    }
    return r;
}

std::optional<PreparedReply> prepare_reply_at(platform::FileStream& out, const std::string& temp,
                                              ReplyKind kind, const ReplyItem& item,
                                              const MsgHeader& request, const NodeAddress& sender) {
    PreparedReply r;
    r.path = reply_path();
    r.temp = temp;
    std::optional<uint32_t> serial = r.path.empty() ? std::nullopt : msgid_serial();
    if (!serial) {
        out.close();
        platform::remove_file(temp);
        return std::nullopt;
    }
    bool written = write_reply(out, kind, item, request, sender, *serial);
    if (!out.close() || !written) {
        platform::remove_file(temp);
        report_not_created(r.path);
        return std::nullopt;
    }
    return r;
}

bool publish_reply(PreparedReply& reply, bool discard_on_failure) {
    Config& cfg = config();
    const std::string dir = cfg.netmail_dir.value_or("");
    std::string path = reply.path;
    // A name that exists already (a file that arrived during the run, in any letter case) is
    // never replaced: the reply takes the next number.
    for (;;) {
        bool ok = false, taken = false;
        if (reply.unnamed.is_open()) {
            platform::LinkResult r = reply.unnamed.link_as(path);
            ok = r == platform::LinkResult::OK;
            taken = r == platform::LinkResult::EXISTS;
        } else {
            platform::RenameResult r = platform::rename_file(reply.temp, path);
            ok = r == platform::RenameResult::OK;
            taken = r == platform::RenameResult::EXISTS;
        }
        if (ok) {
            reply.unnamed.close();
            return true;
        }
        std::string previous = path;
        std::string name;
        if (taken) name = next_free_message_name(run_state().netmail_last, dir);
        if (!taken || name.empty() || dir + name == previous) {
            if (discard_on_failure) discard_reply(reply);
            report_not_created(path);
            return false;
        }
        path = dir + name;
    }
}

void discard_reply(PreparedReply& reply) {
    // A file without a name vanishes as it is closed.
    if (reply.unnamed.is_open()) {
        reply.unnamed.close();
    } else {
        platform::remove_file(reply.temp);
    }
}

bool mkreply(ReplyKind kind, const ReplyItem& item, const MsgHeader& request,
             const NodeAddress& sender) {
    std::optional<PreparedReply> r = prepare_reply(kind, item, request, sender);
    return r && publish_reply(*r);
}

}  // namespace urnkeep

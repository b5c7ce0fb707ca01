#include "reply/reply_writer.h"

#include "log/log.h"
#include "msgbase/msg_number.h"
#include "msgbase/msgid_serial.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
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

MsgHeader reply_header(RunContext& run, ReplyKind kind, const ReplyItem& item,
                       const MsgHeader& request, const NodeAddress& sender, const NodeAddress& me) {
    MsgHeader h;
    set_header_text(h.fromUserName, sizeof h.fromUserName,
                    sformat("%s v%s", PROGRAM_NAME, PROGRAM_VERSION));
    set_header_text(h.toUserName, sizeof h.toUserName,
                    header_text(request.fromUserName, sizeof request.fromUserName));
    set_header_text(h.subject, sizeof h.subject, reply_subject(kind, item));
    format_message_date(h.DateTime, run.env.clock.now());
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
    h.Attribute = run.config.reply_attr;
    h.nextReply = 0;
    return h;
}

void write_kludges(RunContext& run, platform::FileStream& out, const NodeAddress& sender,
                   const NodeAddress& me, uint32_t serial_number) {
    const Config& cfg = run.config;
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

// The one report of a reply that could not be written or named, on the console and in the log;
// the failure goes on to the caller, which decides what becomes of the request.
platform::Status report_not_created(RunContext& run, const std::string& path,
                                    const platform::Status& why) {
    platform::Status s = why.about(path);
    platform::console_write(sformat("Error opening %s.\n\r", path.c_str()));
    log_failure(run.log, sformat("can't open %s. receipt not sent", path.c_str()), s);
    return s;
}

// Writes a reply whole into `out`.
platform::Status write_reply(RunContext& run, platform::FileStream& out, ReplyKind kind,
                             const ReplyItem& item, const MsgHeader& request,
                             const NodeAddress& sender, uint32_t serial) {
    const NodeAddress me = run.config.my_address.value_or(NodeAddress{});
    MsgHeader h = reply_header(run, kind, item, request, sender, me);
    auto bytes = encode_header(h);
    out.write_bytes(bytes.data(), bytes.size());
    out.set_text(true);
    write_kludges(run, out, sender, me, serial);
    if (kind >= LIST_ELECTIONS && kind <= LAST_REPLY_KIND)
        write_reply_body(run, out, kind, item, sender);
    out.write(sformat("\n\x01PID: %s v%s\n", PROGRAM_NAME, PROGRAM_VERSION));
    out.put('\0');
    return out.flush();  // every write before is remembered
}

// Every message number of the netmail directory is taken: a failure of the run, said here; the
// request's handler says what becomes of the request.
platform::Status no_free_number(RunContext& run) {
    platform::Status s = platform::no_free_name(run.config.netmail_dir.value_or(""));
    log_failure(run.log, "no message number is free for a reply", s);
    return s;
}

// The robot's own reply, whole: its sender name, its trailer, one NUL at the end.
std::optional<MsgHeader> whole_reply(std::string_view bytes) {
    const std::string from = sformat("%s v%s", PROGRAM_NAME, PROGRAM_VERSION);
    const std::string trailer = "\r\n\x01PID: " + from + "\r\n" + std::string(1, '\0');
    if (bytes.size() < MSG_HEADER_SIZE + trailer.size()) return std::nullopt;
    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
    if (header_text(h.fromUserName, sizeof h.fromUserName) != from ||
        bytes.substr(bytes.size() - trailer.size()) != trailer ||
        bytes.find('\0', MSG_HEADER_SIZE) != bytes.size() - 1)
        return std::nullopt;
    return h;
}

}  // namespace

std::string next_reply_path(RunContext& run) {
    const std::string dir = run.config.netmail_dir.value_or("");
    std::string name = next_free_message_name(run.env.fs, run.state.netmail_last, dir);
    return name.empty() ? name : dir + name;
}

bool whole_reply_to(std::string_view bytes, const std::string& to) {
    std::optional<MsgHeader> h = whole_reply(bytes);
    return h && header_text(h->toUserName, sizeof h->toUserName) ==
                    to.substr(0, sizeof h->toUserName - 1);
}

bool whole_reply_from(std::string_view bytes, const NodeAddress& robot) {
    std::optional<MsgHeader> h = whole_reply(bytes);
    return h && h->origZone == robot.zone && h->origNet == robot.net && h->origNode == robot.node &&
           h->origPoint == robot.point;
}

platform::Result<PreparedReply> prepare_reply_at(RunContext& run, platform::FileStream& out,
                                                 const std::string& temp, const std::string& path,
                                                 ReplyKind kind, const ReplyItem& item,
                                                 const MsgHeader& request,
                                                 const NodeAddress& sender) {
    platform::Result<PreparedReply> r;
    r.value.path = path;
    r.value.temp = temp;
    // A reply whose MSGID could repeat one is not written at all (the serials say why).
    std::optional<uint32_t> serial = r.value.path.empty() ? std::nullopt : msgid_serial(run);
    if (!serial) {
        (void)out.close();  // empty, and removed at once
        (void)platform::remove_file(run.env.fs, temp);
        r.status = r.value.path.empty()
                       ? no_free_number(run)
                       : platform::no_free_name(run.config.netmail_dir.value_or(""));
        return r;
    }
    platform::Status s = write_reply(run, out, kind, item, request, sender, *serial);
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    if (!s.ok()) {
        // Whatever stays under the temporary name, the journal names for the next run.
        (void)platform::remove_file(run.env.fs, temp);
        r.status = report_not_created(run, r.value.path, s);
    }
    return r;
}

platform::Status publish_reply(RunContext& run, PreparedReply& reply, bool discard_on_failure,
                               const OtherName& other) {
    platform::FileSystem& fs = run.env.fs;
    const std::string dir = run.config.netmail_dir.value_or("");
    std::string path = reply.path;
    // A name that exists already (a file that arrived during the run, in any letter case) is
    // never replaced: the reply takes the next number.
    for (;;) {
        platform::Status s = platform::rename_file(fs, reply.temp, path);
        if (s.ok()) {
            reply.path = path;
            return s;
        }
        std::string previous = path;
        std::string name;
        const bool taken = platform::name_taken(s);
        if (taken) name = next_free_message_name(fs, run.state.netmail_last, dir);
        if (!taken || name.empty() || dir + name == previous) {
            if (discard_on_failure) discard_reply(fs, reply);
            return report_not_created(run, path, s);
        }
        if (other) {
            if (platform::Status noted = other(dir + name); !noted.ok()) {
                if (discard_on_failure) discard_reply(fs, reply);
                return report_not_created(run, path, noted);
            }
        }
        path = dir + name;
    }
}

void discard_reply(platform::FileSystem& fs, PreparedReply& reply) {
    // A temporary file that cannot be removed is a name no search matches.
    (void)platform::remove_file(fs, reply.temp);
}

}  // namespace urnkeep

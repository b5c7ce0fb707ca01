#include "results/packet.h"

#include <array>

#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serial.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "results/results_report.h"

namespace urnkeep {

namespace {

std::array<uint8_t, PACKET_HEADER_SIZE> packet_header(const NodeAddress& own, std::time_t t) {
    std::array<uint8_t, PACKET_HEADER_SIZE> h{};
    std::tm now = platform::local_time(t);
    put16(&h[0], own.node);  // origNode
    put16(&h[2], own.node);  // destNode
    put16(&h[4], now.tm_year + 1900);
    put16(&h[6], now.tm_mon);  // 0 = January
    put16(&h[8], now.tm_mday);
    put16(&h[10], now.tm_hour);
    put16(&h[12], now.tm_min);
    put16(&h[14], now.tm_sec);
    put16(&h[16], 1200);       // baud
    put16(&h[18], 2);          // packetType
    put16(&h[20], own.net);    // origNet
    put16(&h[22], own.net);    // destNet
    h[24] = 0x1a;              // prodCode; prodRevMajor and the password stay zero
    put16(&h[40], 0x0100);     // capWordCopy: capWord byte-swapped
    put16(&h[44], 0x0001);     // capWord: type 2+
    put16(&h[46], own.zone);   // origZone
    put16(&h[48], own.zone);   // destZone
    put16(&h[50], own.point);  // origPoint
    put16(&h[52], own.point);  // destPoint
    return h;
}

std::array<uint8_t, PACKED_MESSAGE_HEAD_SIZE> message_head(const NodeAddress& own, uint16_t attr,
                                                           std::time_t now) {
    std::array<uint8_t, PACKED_MESSAGE_HEAD_SIZE> m{};
    put16(&m[0], 2);  // msgType
    put16(&m[2], own.node);
    put16(&m[4], own.node);
    put16(&m[6], own.net);
    put16(&m[8], own.net);
    put16(&m[10], attr);
    put16(&m[12], 50);  // cost
    format_message_date(reinterpret_cast<char*>(&m[14]), now);
    return m;
}

// The unfinished packet's name: the packet name with ".TMP" for ".PKT".
std::string temp_name(const std::string& packet_path) {
    return packet_path.substr(0, packet_path.size() - 4) + ".TMP";
}

// Each failure of the packet writer is said once, here: on the console, as what it was doing,
// and in the log with its reason. The caller tells what it means for the posting.
platform::Status report_packet_failure(RunContext& run, const char* doing, const std::string& path,
                                       const platform::Status& why) {
    platform::Status s = why.about(path);
    platform::console_write(sformat("Error %s %s in function mkpacket\n", doing, path.c_str()));
    log_failure(run.log, {}, s);
    return s;
}

}  // namespace

std::string next_packet_name(RunContext& run) {
    const std::string dir = run.config.inbound_dir.value_or("");
    for (;;) {
        std::string path = sformat("%s%08ld.PKT", dir.c_str(), run.state.packet_counter);
        ++run.state.packet_counter;
        if (!platform::file_exists(run.env.fs, path)) return path;
    }
}

platform::Status mkpacket(RunContext& run, const std::string& area, const std::string& report_path,
                          const std::string& title, std::string* written_path) {
    platform::FileStream report;
    if (platform::Status s = report.open(run.env.fs, report_path, platform::OpenMode::READ, true);
        !s.ok())
        return report_packet_failure(run, "opening", report_path, s);
    std::string text = report.read_rest();
    (void)report.close();  // only read
    return post_report(run, area, text, title, written_path);
}

platform::Status write_packet(RunContext& run, const std::string& area, std::string text,
                              const std::string& title, WrittenPacket& out) {
    platform::FileSystem& fs = run.env.fs;
    const Config& cfg = run.config;
    const NodeAddress own = cfg.my_address.value_or(NodeAddress{});

    // Take a packet number whose temporary name is free as well: a leftover from a run that
    // was cut off, or another run writing at the same moment, keeps its file.
    std::string packet_path, tmp_path;
    platform::FileStream pkt;
    for (;;) {
        packet_path = next_packet_name(run);
        tmp_path = temp_name(packet_path);
        platform::Status s = pkt.open(fs, tmp_path, platform::OpenMode::CREATE, false);
        if (s.ok()) break;
        if (!platform::file_exists(fs, tmp_path))
            return report_packet_failure(run, "opening", packet_path, s);
    }

    const std::time_t now = run.env.clock.now();
    auto header = packet_header(own, now);
    auto head = message_head(own, cfg.echo_attr, now);
    pkt.write_bytes(header.data(), header.size());
    pkt.write_bytes(head.data(), head.size());
    const std::string to = "ALL";
    const std::string from = sformat("%s v%s", PROGRAM_NAME, PROGRAM_VERSION);
    for (const std::string* s : {&to, &from, &title}) {
        pkt.write_bytes(s->data(), s->size());
        pkt.write_bytes("", 1);
    }

    pkt.set_text(true);
    pkt.write(sformat("AREA:%s\n\x01MSGID: %d:%d/%d.%d %lx\n\x01PID: %s v%s\n", area.c_str(),
                      own.zone, own.net, own.node, own.point,
                      static_cast<unsigned long>(msgid_serial(run)), PROGRAM_NAME,
                      PROGRAM_VERSION));

    // A NUL inside the text would end the message early and leave the rest of the report to
    // be read as the next message of the packet, so NULs are left out.
    std::erase(text, '\0');
    pkt.write(text);

    pkt.write(sformat("\n--- %s v%s\n * Origin: %s (%d:%d/%d", PROGRAM_NAME, PROGRAM_VERSION,
                      cfg.origin.c_str(), own.zone, own.net, own.node));
    pkt.write(own.point != 0 ? sformat(".%d)\n", own.point) : std::string(")\n"));
    pkt.set_text(false);
    pkt.write_bytes("\0\0\0", 3);  // end of the message text, then the packet's end word

    platform::Status s = pkt.sync();
    if (platform::Status closed = pkt.close(); s.ok()) s = closed;
    if (!s.ok()) {
        (void)platform::remove_file(fs, tmp_path);  // a name no "*.PKT" search matches
        return report_packet_failure(run, "writing", tmp_path, s);
    }
    out.temp = tmp_path;
    out.path = packet_path;
    return {};
}

platform::Status name_packet(RunContext& run, WrittenPacket& p) {
    platform::FileSystem& fs = run.env.fs;
    for (;;) {
        platform::Status s = platform::rename_file(fs, p.temp, p.path);
        if (s.ok()) return s;
        if (!platform::name_taken(s)) {
            (void)platform::remove_file(fs, p.temp);  // see write_packet
            return report_packet_failure(run, "renaming", p.temp, s);
        }
        p.path = next_packet_name(run);  // taken meanwhile: never replace it
    }
}

platform::Status post_report(RunContext& run, const std::string& area, std::string text,
                             const std::string& title, std::string* written_path) {
    WrittenPacket p;
    if (platform::Status s = write_packet(run, area, std::move(text), title, p); !s.ok()) return s;
    if (platform::Status s = name_packet(run, p); !s.ok()) return s;
    // Named: a sync that fails leaves the name to the kernel's own write-back.
    (void)platform::sync_directory(run.env.fs, run.config.inbound_dir.value_or(""));
    if (written_path) *written_path = p.path;
    return {};
}

std::string posted_marker_path(const Config& cfg, const Election& e) {
    return work_file(cfg, e, ".FLG");
}

platform::Result<PostedState> check_posted(RunContext& run, const Election& e, bool durable) {
    platform::FileSystem& fs = run.env.fs;
    std::string path = posted_marker_path(run.config, e);
    if (platform::file_exists(fs, path)) return {PostedState::ALREADY_POSTED, {}};
    platform::FileStream marker;
    platform::Status s = marker.open(fs, path, platform::OpenMode::CREATE, false);
    if (s.ok()) s = marker.close();
    if (!s.ok()) return {PostedState::MARKER_FAILED, s};
    // The marker must outlive a crash before any packet is named, or the reports would be
    // posted a second time.
    if (durable) (void)platform::sync_directory(fs, run.config.work_dir.value_or(""));
    return {PostedState::MARKED_NOW, {}};
}

}  // namespace urnkeep

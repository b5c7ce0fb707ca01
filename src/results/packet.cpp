#include "results/packet.h"

#include <array>
#include <cerrno>

#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serial.h"
#include "msgbase/run_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"
#include "results/results_report.h"

namespace urnkeep {

namespace {

std::array<uint8_t, PACKET_HEADER_SIZE> packet_header(const NodeAddress& own) {
    std::array<uint8_t, PACKET_HEADER_SIZE> h{};
    std::tm now = platform::local_time(platform::clock_now());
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

std::array<uint8_t, PACKED_MESSAGE_HEAD_SIZE> message_head(const NodeAddress& own) {
    std::array<uint8_t, PACKED_MESSAGE_HEAD_SIZE> m{};
    put16(&m[0], 2);  // msgType
    put16(&m[2], own.node);
    put16(&m[4], own.node);
    put16(&m[6], own.net);
    put16(&m[8], own.net);
    put16(&m[10], config().echo_attr);
    put16(&m[12], 50);  // cost
    format_message_date(reinterpret_cast<char*>(&m[14]));
    return m;
}

// The unfinished packet's name: the packet name with ".TMP" for ".PKT".
std::string temp_name(const std::string& packet_path) {
    return packet_path.substr(0, packet_path.size() - 4) + ".TMP";
}

void report_open_error(const std::string& path) {
    int err = errno;
    platform::console_write(sformat("Error opening %s in function mkpacket\n", path.c_str()));
    log_reason(path, err);
}

}  // namespace

std::string next_packet_name() {
    const std::string dir = config().inbound_dir.value_or("");
    for (;;) {
        std::string path = sformat("%s%08ld.PKT", dir.c_str(), run_state().packet_counter);
        ++run_state().packet_counter;
        if (!platform::file_exists(path)) return path;
    }
}

bool mkpacket(const std::string& area, const std::string& report_path, const std::string& title,
              std::string* written_path) {
    platform::FileStream report;
    if (!report.open(report_path, platform::OpenMode::READ, true)) {
        report_open_error(report_path);
        return false;
    }
    std::string text = report.read_rest();
    report.close();
    return post_report(area, text, title, written_path);
}

bool write_packet(const std::string& area, std::string text, const std::string& title,
                  WrittenPacket& out) {
    const NodeAddress own = config().my_address.value_or(NodeAddress{});
    // A packet whose MSGID could repeat one is not written at all (the serials say why).
    std::optional<uint32_t> serial = msgid_serial();
    if (!serial) return false;

    // Take a packet number whose temporary name is free as well: a leftover from a run that
    // was cut off, or another run writing at the same moment, keeps its file.
    std::string packet_path, tmp_path;
    platform::FileStream pkt;
    for (;;) {
        packet_path = next_packet_name();
        tmp_path = temp_name(packet_path);
        if (pkt.open(tmp_path, platform::OpenMode::CREATE, false)) break;
        if (!platform::file_exists(tmp_path)) {
            report_open_error(packet_path);
            return false;
        }
    }

    auto header = packet_header(own);
    auto head = message_head(own);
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
                      own.zone, own.net, own.node, own.point, static_cast<unsigned long>(*serial),
                      PROGRAM_NAME, PROGRAM_VERSION));

    // A NUL inside the text would end the message early and leave the rest of the report to
    // be read as the next message of the packet, so NULs are left out.
    std::erase(text, '\0');
    pkt.write(text);

    pkt.write(sformat("\n--- %s v%s\n * Origin: %s (%d:%d/%d", PROGRAM_NAME, PROGRAM_VERSION,
                      config().origin.c_str(), own.zone, own.net, own.node));
    pkt.write(own.point != 0 ? sformat(".%d)\n", own.point) : std::string(")\n"));
    pkt.set_text(false);
    pkt.write_bytes("\0\0\0", 3);  // end of the message text, then the packet's end word

    bool written = pkt.sync();
    if (!pkt.close() || !written) {
        int err = pkt.status().code;
        platform::console_write(
            sformat("Error writing %s in function mkpacket\n", tmp_path.c_str()));
        log_reason(tmp_path, err);
        platform::remove_file(tmp_path);
        return false;
    }
    out.temp = tmp_path;
    out.path = packet_path;
    out.serial = *serial;
    return true;
}

bool name_packet(WrittenPacket& p, bool remove_on_failure) {
    for (;;) {
        platform::RenameResult r = platform::rename_file(p.temp, p.path);
        if (r == platform::RenameResult::OK) return true;
        if (r != platform::RenameResult::EXISTS) {
            int err = errno;
            platform::console_write(
                sformat("Error renaming %s in function mkpacket\n", p.temp.c_str()));
            log_reason(p.temp, err);
            if (remove_on_failure) platform::remove_file(p.temp);
            return false;
        }
        p.path = next_packet_name();  // taken meanwhile: never replace it
    }
}

bool post_report(const std::string& area, std::string text, const std::string& title,
                 std::string* written_path) {
    WrittenPacket p;
    if (!write_packet(area, std::move(text), title, p) || !name_packet(p)) return false;
    platform::sync_directory(config().inbound_dir.value_or(""));
    if (written_path) *written_path = p.path;
    return true;
}

namespace {

constexpr const char* POSTING_HEADER = "urnkeep posting";

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t tab; (tab = line.find('\t', pos)) != std::string::npos; pos = tab + 1)
        out.push_back(line.substr(pos, tab - pos));
    out.push_back(line.substr(pos));
    return out;
}

// A packet file of the inbound directory with a name of this form: "NNNNNNNN" and `ext`.
bool inbound_file(const std::string& path, const char* ext) {
    auto with_slash = [](std::string d) { return d.empty() || d.back() != '/' ? d + '/' : d; };
    const std::string s = platform::slash_path(path);
    const size_t slash = s.rfind('/');
    if (!config().inbound_dir || slash == std::string::npos) return false;
    const std::string name = s.substr(slash + 1);
    if (with_slash(platform::host_path(s.substr(0, slash + 1))) !=
            with_slash(platform::host_path(*config().inbound_dir)) ||
        name.size() != 12)
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.compare(8, 4, ext) == 0;
}

// True when the file is the packet the list says: its message carries that MSGID serial.
bool holds_serial(const std::string& path, uint32_t serial) {
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, false)) return false;
    const NodeAddress own = config().my_address.value_or(NodeAddress{});
    return in.read_rest().find(sformat("\x01MSGID: %d:%d/%d.%d %lx\r\n", own.zone, own.net,
                                       own.node, own.point, static_cast<unsigned long>(serial))) !=
           std::string::npos;
}

}  // namespace

std::string posting_text(const std::vector<WrittenPacket>& packets) {
    std::string out = std::string(POSTING_HEADER) + "\n";
    for (const WrittenPacket& p : packets)
        out += p.temp + "\t" + p.path + sformat("\t%lx\n", static_cast<unsigned long>(p.serial));
    return out;
}

std::optional<std::vector<WrittenPacket>> parse_posting_text(const std::string& text) {
    std::vector<WrittenPacket> out;
    if (text.empty()) return out;
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(text.substr(pos, nl - pos));
    if (pos != text.size() || lines.empty() || lines[0] != POSTING_HEADER) return std::nullopt;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = tab_fields(lines[i]);
        char* end = nullptr;
        unsigned long serial = f.size() == 3 ? std::strtoul(f[2].c_str(), &end, 16) : 0;
        if (f.size() != 3 || f[0].empty() || f[1].empty() || f[2].empty() || *end != '\0' ||
            serial > UINT32_MAX)
            return std::nullopt;
        out.push_back({f[0], f[1], static_cast<uint32_t>(serial)});
    }
    return out;
}

bool mark_posting(const Election& e, const std::vector<WrittenPacket>& packets) {
    const std::string dir = config().work_dir.value_or("");
    std::string temp;
    platform::FileStream out;
    if (!platform::create_temp_file(dir, 'f', out, temp, false)) return false;
    bool ok = out.write(posting_text(packets)) && out.sync();
    int err = out.status().code;
    ok = out.close() && ok;
    if (ok) {
        platform::RenameResult r = platform::rename_file(temp, posted_marker_path(e));
        ok = r == platform::RenameResult::OK;
        err = r == platform::RenameResult::EXISTS ? EEXIST : errno;
    }
    if (ok && !platform::sync_directory(dir)) {
        // Not known to be on the disk: taken back, so that nothing is posted on its word.
        err = errno;
        platform::remove_file(posted_marker_path(e));
        ok = false;
    }
    if (!ok) {
        platform::remove_file(temp);
        errno = err ? err : EIO;
    }
    return ok;
}

void end_posting(const Election& e) {
    platform::FileStream f;
    if (f.open(posted_marker_path(e), platform::OpenMode::UPDATE, false) && f.truncate(0)) f.sync();
}

bool complete_posting(const Election& e) {
    const std::string marker = posted_marker_path(e);
    if (platform::entry_kind(marker) != platform::EntryKind::REGULAR) return true;
    platform::FileStream in;
    if (!in.open(marker, platform::OpenMode::READ, false) || in.size() == 0) return true;
    std::string text = in.read_rest();
    in.close();
    std::optional<std::vector<WrittenPacket>> packets = parse_posting_text(text);
    bool ours = packets.has_value();
    for (const WrittenPacket& p : packets.value_or(std::vector<WrittenPacket>{}))
        ours &= inbound_file(p.temp, ".TMP") && inbound_file(p.path, ".PKT");
    if (!ours) {
        // Not a list this version wrote: the election counts as posted, and nothing the
        // marker names is touched.
        log_text(sformat("%s holds no list of packets of this robot's, left as it is\n",
                         marker.c_str()));
        return true;
    }
    int named = 0;
    for (WrittenPacket p : *packets) {
        // Still under its temporary name, and the packet that was written: named now. Gone: it
        // was named before the run stopped.
        if (platform::entry_kind(p.temp) != platform::EntryKind::REGULAR ||
            !holds_serial(p.temp, p.serial))
            continue;
        if (!name_packet(p, false)) {
            log_text(sformat("%s : the stopped posting's packet %s is named by the next run\n",
                             e.name.c_str(), p.temp.c_str()));
            return false;
        }
        ++named;
    }
    if (named > 0) {
        platform::sync_directory(config().inbound_dir.value_or(""));
        log_text(sformat("%s : the stopped posting's packets named in area %s\n", e.name.c_str(),
                         e.area.value_or("").c_str()));
    }
    end_posting(e);
    return true;
}

std::string posted_marker_path(const Election& e) {
    return work_file(e, ".FLG");
}

PostedState check_posted(const Election& e, bool durable) {
    std::string path = posted_marker_path(e);
    if (platform::file_exists(path)) return PostedState::ALREADY_POSTED;
    platform::FileStream marker;
    if (!marker.open(path, platform::OpenMode::CREATE, false)) return PostedState::MARKER_FAILED;
    if (!marker.close()) return PostedState::MARKER_FAILED;
    // The marker must outlive a crash before any packet is named, or the reports would be
    // posted a second time.
    if (durable) platform::sync_directory(config().work_dir.value_or(""));
    return PostedState::MARKED_NOW;
}

}  // namespace urnkeep

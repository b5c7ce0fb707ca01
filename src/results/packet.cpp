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
#include "platform/host_path.h"
#include "platform/temp_file.h"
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
    // A packet whose MSGID could repeat one is not written at all (the serials say why).
    std::optional<uint32_t> serial = msgid_serial(run);
    if (!serial) return platform::no_free_name(cfg.work_dir.value_or(""));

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
                      own.zone, own.net, own.node, own.point, static_cast<unsigned long>(*serial),
                      PROGRAM_NAME, PROGRAM_VERSION));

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
    out.serial = *serial;
    return {};
}

platform::Status name_packet(RunContext& run, WrittenPacket& p, bool remove_on_failure) {
    platform::FileSystem& fs = run.env.fs;
    for (;;) {
        platform::Status s = platform::rename_file(fs, p.temp, p.path);
        if (s.ok()) return s;
        if (!platform::name_taken(s)) {
            if (remove_on_failure) (void)platform::remove_file(fs, p.temp);  // see write_packet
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
bool inbound_file(RunContext& run, const std::string& path, const char* ext) {
    platform::FileSystem& fs = run.env.fs;
    auto with_slash = [](std::string d) { return d.empty() || d.back() != '/' ? d + '/' : d; };
    const std::string s = platform::slash_path(path);
    const size_t slash = s.rfind('/');
    if (!run.config.inbound_dir || slash == std::string::npos) return false;
    const std::string name = s.substr(slash + 1);
    if (name.size() != 12) return false;
    // The directory as the robot itself wrote it into the list is the inbound directory; only
    // another spelling is looked up on the disk.
    const std::string dir = s.substr(0, slash + 1);
    if (with_slash(dir) != with_slash(platform::slash_path(*run.config.inbound_dir)) &&
        with_slash(platform::host_path(fs, dir)) !=
            with_slash(platform::host_path(fs, *run.config.inbound_dir)))
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.compare(8, 4, ext) == 0;
}

// Whether the file is the packet the list says: its message carries that MSGID serial. A file
// that could not be read tells nothing: the failure.
platform::Result<bool> holds_serial(RunContext& run, const std::string& path, uint32_t serial) {
    platform::FileStream in;
    if (platform::Status s = in.open(run.env.fs, path, platform::OpenMode::READ, false); !s.ok())
        return {false, platform::name_missing(s) ? platform::Status{} : s.about(path)};
    const std::string bytes = in.read_rest();
    if (!in.status().ok()) return {false, in.status().about(path)};
    const NodeAddress own = run.config.my_address.value_or(NodeAddress{});
    return {bytes.find(sformat("\x01MSGID: %d:%d/%d.%d %lx\r\n", own.zone, own.net, own.node,
                               own.point, static_cast<unsigned long>(serial))) != std::string::npos,
            {}};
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

bool packet_from(std::string_view b, const NodeAddress& own) {
    if (b.size() < PACKET_HEADER_SIZE) return false;
    const auto h = packet_header(own, 0);
    for (size_t i = 0; i < PACKET_HEADER_SIZE; ++i) {
        if (i >= 4 && i < 16) continue;  // the date and time
        if (static_cast<uint8_t>(b[i]) != h[i]) return false;
    }
    return true;
}

bool whole_packet(std::string_view b) {
    constexpr size_t HEADS = PACKET_HEADER_SIZE + PACKED_MESSAGE_HEAD_SIZE;
    if (b.size() < HEADS + 3 || b.substr(b.size() - 3) != std::string_view("\0\0\0", 3))
        return false;
    size_t at = HEADS;
    for (int i = 0; i < 3; ++i) {  // to, from and subject, each with its NUL
        at = b.find('\0', at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return b.find('\0', at) == b.size() - 3;
}

std::optional<std::vector<std::string>> listed_packets(RunContext& run) {
    std::vector<std::string> out;
    for (const Election& e : run.config.elections) {
        const std::string marker = posted_marker_path(run.config, e);
        platform::Status looked;
        platform::EntryKind kind = platform::entry_kind(run.env.fs, marker, nullptr, &looked);
        if (!looked.ok()) return std::nullopt;
        if (kind != platform::EntryKind::REGULAR) continue;
        platform::Result<std::string> text = platform::read_whole_file(run.env.fs, marker);
        if (!text.ok()) return std::nullopt;
        std::optional<std::vector<WrittenPacket>> packets = parse_posting_text(text.value);
        for (const WrittenPacket& p : packets.value_or(std::vector<WrittenPacket>{}))
            out.push_back(platform::host_path(run.env.fs, p.temp));
    }
    return out;
}

platform::Status mark_posting(RunContext& run, const Election& e,
                              const std::vector<WrittenPacket>& packets) {
    platform::FileSystem& fs = run.env.fs;
    const std::string dir = run.config.work_dir.value_or("");
    const std::string marker = posted_marker_path(run.config, e);
    std::string temp;
    platform::FileStream out;
    platform::Status s = platform::create_temp_file(run.env, dir, 'f', out, temp, false);
    if (!s.ok()) return s.about(marker);
    s = out.write(posting_text(packets));
    if (s.ok()) s = out.sync();
    if (platform::Status closed = out.close(); s.ok()) s = closed;
    if (s.ok()) s = platform::rename_file(fs, temp, marker);
    if (s.ok()) {
        s = platform::sync_directory(fs, dir);
        // Not known to be on the disk: taken back, so that nothing is posted on its word.
        if (!s.ok()) (void)platform::remove_file(fs, marker);
    }
    if (!s.ok()) (void)platform::remove_file(fs, temp);  // a name no search matches
    return s.about(marker);
}

void end_posting(RunContext& run, const Election& e) {
    platform::FileStream f;
    // A marker that cannot be emptied keeps its list, whose packets all have their names: the
    // next run finds nothing left to name.
    if (f.open(run.env.fs, posted_marker_path(run.config, e), platform::OpenMode::UPDATE, false)
            .ok() &&
        f.truncate(0).ok())
        (void)f.sync();
}

bool complete_posting(RunContext& run, const Election& e) {
    platform::FileSystem& fs = run.env.fs;
    const std::string marker = posted_marker_path(run.config, e);
    // What cannot be looked at or read is not taken for a posting that is done: the list stays
    // for a run that can tell.
    auto not_now = [&](const platform::Status& why) {
        log_failure(
            run.log,
            sformat("%s : the stopped posting's packets are named by the next run", e.name.c_str()),
            why);
        return false;
    };
    platform::Status looked;
    if (platform::entry_kind(fs, marker, nullptr, &looked) != platform::EntryKind::REGULAR)
        return looked.ok() || not_now(looked);
    platform::FileStream in;
    if (platform::Status s = in.open(fs, marker, platform::OpenMode::READ, false); !s.ok())
        return not_now(s.about(marker));
    if (in.size() == 0) return true;
    std::string text = in.read_rest();
    if (!in.status().ok()) return not_now(in.status().about(marker));
    (void)in.close();  // only read
    std::optional<std::vector<WrittenPacket>> packets = parse_posting_text(text);
    bool ours = packets.has_value();
    for (const WrittenPacket& p : packets.value_or(std::vector<WrittenPacket>{}))
        ours &= inbound_file(run, p.temp, ".TMP") && inbound_file(run, p.path, ".PKT");
    if (!ours) {
        // Not a list this version wrote: the election counts as posted, and nothing the
        // marker names is touched.
        log_text(run.log, sformat("%s holds no list of packets of this robot's, left as it is\n",
                                  marker.c_str()));
        return true;
    }
    // The run that wrote the marker may have stopped before its name was forced to disk: it is
    // forced now, before any packet it lists is named, so that a power failure cannot take the
    // marker and keep the packets, which would then be posted again.
    const std::string work = run.config.work_dir.value_or("");
    if (platform::Status s = platform::sync_directory(fs, work); !s.ok())
        return not_now(s.about(marker));
    int named = 0;
    for (WrittenPacket p : *packets) {
        // Still under its temporary name, and the packet that was written: named now. Gone: it
        // was named before the run stopped.
        if (platform::entry_kind(fs, p.temp, nullptr, &looked) != platform::EntryKind::REGULAR) {
            if (!looked.ok()) return not_now(looked);
            continue;
        }
        platform::Result<bool> mine = holds_serial(run, p.temp, p.serial);
        if (!mine.ok()) return not_now(mine.status);
        if (!mine.value) continue;
        if (!name_packet(run, p, false).ok()) {
            log_text(run.log,
                     sformat("%s : the stopped posting's packet %s is named by the next run\n",
                             e.name.c_str(), p.temp.c_str()));
            return false;
        }
        ++named;
    }
    if (named > 0) {
        // Named: a sync that fails leaves the names to the kernel's own write-back.
        (void)platform::sync_directory(fs, run.config.inbound_dir.value_or(""));
        log_text(run.log, sformat("%s : the stopped posting's packets named in area %s\n",
                                  e.name.c_str(), e.area.value_or("").c_str()));
    }
    end_posting(run, e);
    return true;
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

// Echomail packets that carry a report into the election's area, and the posted marker.
//
// A packet is written under a temporary name (its number with ".TMP", which no search for
// "*.PKT" finds) and renamed to its packet name only when it is complete, so that a tosser
// never sees half a packet. The rename never replaces a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "msgbase/run_state.h"

namespace urnkeep {

inline constexpr size_t PACKET_HEADER_SIZE = 58;
inline constexpr size_t PACKED_MESSAGE_HEAD_SIZE = 34;

// Writes one packet holding the report as one echomail message into the inbound directory.
// When no packet could be written, no unfinished file is left, and the failure is said here,
// once: on the console ("Error opening <path> in function mkpacket", or writing or renaming)
// and in the log ("<path>: <reason>"). `written_path`, when given, receives the path of the
// packet written.
platform::Status mkpacket(RunContext& run, const std::string& area, const std::string& report_path,
                          const std::string& title, std::string* written_path = nullptr);
// The same with the report's text as this run built it (the results switch posts this way,
// so that a report being rewritten by someone else meanwhile cannot reach the packet).
platform::Status post_report(RunContext& run, const std::string& area, std::string text,
                             const std::string& title, std::string* written_path = nullptr);

// A packet written whole and forced to disk under its temporary name, and the name it is to
// get. Several are written first and named after, so that a power failure while they are
// written leaves none of them under its name.
struct WrittenPacket {
    std::string temp;
    std::string path;
    uint32_t serial = 0;  // its message's MSGID serial, which tells the file from any other
};
// The first half of post_report (its failures said as there; nothing left behind). A packet
// whose MSGID could repeat one is not written at all (the serials say why).
platform::Status write_packet(RunContext& run, const std::string& area, std::string text,
                              const std::string& title, WrittenPacket& out);
// Gives a written packet its name, never replacing another packet (a name taken meanwhile
// moves it on to the next free one). When the rename fails the file is removed, unless
// `remove_on_failure` is false. The inbound directory is not synced: the caller does that once
// for all it names.
platform::Status name_packet(RunContext& run, WrittenPacket& p, bool remove_on_failure = true);

// "<inbound_dir><counter as 8 digits>.PKT" for the first counter value, from the run's packet
// counter on, whose file does not exist; the counter moves past it.
std::string next_packet_name(RunContext& run);

enum class PostedState {
    ALREADY_POSTED,  // the marker existed: the reports were posted before
    MARKED_NOW,      // the marker did not exist and has just been created: post now
    MARKER_FAILED,   // the marker did not exist and could not be created: post nothing
};

// "<work_dir><name>.FLG", the election's posted marker.
std::string posted_marker_path(const Config& cfg, const Election& e);

// While a posting names its packets, the posted marker holds their list: a line
// "urnkeep posting", then for each packet its temporary file, its name and its MSGID serial,
// tab-separated. A run that is stopped in between leaves the list, and the next run names what
// is left, so that a posting is both reports or neither, once. Empty once the packets have
// their names (old markers are empty too).
std::string posting_text(const std::vector<WrittenPacket>& packets);
// The list back; none for a text that is no list (an empty text is an empty list).
std::optional<std::vector<WrittenPacket>> parse_posting_text(const std::string& text);
// True when `bytes` begin with the header the packet writer gives a packet of `own`'s (to
// itself), whatever its date.
bool packet_from(std::string_view bytes, const NodeAddress& own);
// True when `bytes` are a whole packet as the packet writer writes them: the heads, the three
// strings, a text without NUL, the message's NUL and the packet's end word.
bool whole_packet(std::string_view bytes);
// The temporary packets that the posted markers of this robot's elections list: a stopped
// posting's, which the next run names. None when a marker could not be looked at or read.
std::optional<std::vector<std::string>> listed_packets(RunContext& run);
// Creates the marker holding the list, forced to disk with its name, after the packets and
// their temporary names are. Never replaces a file.
platform::Status mark_posting(RunContext& run, const Election& e,
                              const std::vector<WrittenPacket>& packets);
// Empties the marker once its packets have their names.
void end_posting(RunContext& run, const Election& e);
// Names the packets that a stopped posting of `e` left under their temporary names, if any;
// false when one could not be named (logged; the list stays for the next run).
bool complete_posting(RunContext& run, const Election& e);

// Looks for the posted marker and creates it when it is missing. With `durable` false the
// marker's name is left to a later sync of the work directory (the caller's, before any packet
// is named), so that a power failure while the packets are written takes the marker with them.
// The failure of MARKER_FAILED comes with it.
platform::Result<PostedState> check_posted(RunContext& run, const Election& e, bool durable = true);

}  // namespace urnkeep

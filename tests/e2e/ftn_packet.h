// A strict reader of FidoNet type 2 packets (with the type 2+ capability fields) for the
// round-trip tests: what a peer tosser writes into its outbound, and what urnkeep writes for a
// tosser, is taken apart field by field so that a test checks addresses and texts by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace urnkeep::test {

struct FtnAddress {
    int zone = 0, net = 0, node = 0, point = 0;
    bool operator==(const FtnAddress&) const = default;
};
// "z:n/f.p", the point always shown.
std::string to_string(const FtnAddress& a);

struct PacketMessage {
    uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0;
    uint16_t attr = 0, cost = 0;
    std::string date;  // the 20-byte DateTime field up to its NUL
    std::string to, from, subject;
    std::string text;  // the message text, without its terminating NUL
};

struct Packet {
    FtnAddress orig, dest;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 0-11
    uint16_t baud = 0;
    uint8_t prod_code = 0;
    std::string password;    // up to 8 characters
    bool type2plus = false;  // the capability word and its byte-swapped copy agree on 2+
    std::vector<PacketMessage> messages;
};

// Parses a whole packet file. On any fault (short header, packet type not 2, a message type not
// 2, a text field longer than its limit or without its NUL, a missing end word, bytes after the
// end word) it returns nothing and says why in `error`.
std::optional<Packet> parse_packet(const std::string& bytes, std::string* error = nullptr);

// The lines of a message text as FTS-0001 reads them: CR ends a line and LF is ignored
// (crashmail, stripping the AREA line of a CR LF text, leaves its LF in front of the next line).
// A final line end gives no empty last line.
std::vector<std::string> text_lines(const std::string& text);
// The value of the first kludge line "\x01<name>: value" or "\x01<name> value", if any.
std::optional<std::string> kludge(const std::string& text, const std::string& name);
// The lines of the text that are neither kludge lines nor the AREA line, SEEN-BY or PATH.
std::vector<std::string> visible_lines(const std::string& text);
// The same lines without the empty lines at their end (a tosser that appends a kludge after a
// text ending in CR LF leaves one).
std::vector<std::string> body_lines(const std::string& text);

// Reads "z:n/f" or "z:n/f.p" (a domain suffix after "@" is ignored).
std::optional<FtnAddress> parse_ftn_address(const std::string& text);

// The full destination and origin of a netmail message in a packet: zones from the INTL kludge
// (else the packet's), points from TOPT and FMPT.
FtnAddress netmail_destination(const Packet& p, const PacketMessage& m);
FtnAddress netmail_origin(const Packet& p, const PacketMessage& m);

}  // namespace urnkeep::test

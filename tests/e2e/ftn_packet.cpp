/*
 * Takes a packet's raw bytes apart into header fields and messages, then reads the text lines,
 * control lines and addresses inside a message. parse_packet walks the buffer with one running
 * position, which parse_message and read_string move forward as each field is accepted. The first
 * fault stops the walk and drops the messages already read. The text helpers build on text_lines,
 * and the netmail functions combine the packet's zones, the message's net and node, and the kludge
 * lines.
 */
#include "e2e/ftn_packet.h"

#include <cstdio>
#include <cstdlib>

namespace urnkeep::test {

namespace {

// Reads a little-endian word: bytes 0x18 0x01 give 0x0118, 280. The casts through uint8_t keep a
// byte of 0x80 or more from being sign-extended into the other half. There is no bounds check, so
// callers test the size first.
uint16_t word_at(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                                 (static_cast<uint8_t>(b[at + 1]) << 8));
}

// Returns false so that a bool parser can report and leave in one statement; a null `error` just
// drops the reason.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Reads a NUL-terminated field of at most `limit` bytes with its NUL from `pos`.
bool read_string(const std::string& b, size_t& pos, size_t limit, std::string& out,
                 const char* what, std::string* error) {
    // The search runs over the whole buffer, so a field that lost its NUL may find one in a later
    // field; the limit check then catches it. `limit` counts the NUL, so 36 allows 35 characters.
    // On failure `pos` and `out` stay as they were.
    size_t end = b.find('\0', pos);
    if (end == std::string::npos) return fail(error, std::string(what) + " has no NUL");
    if (end - pos + 1 > limit)
        return fail(error, std::string(what) + " is longer than " + std::to_string(limit - 1));
    out = b.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

bool parse_message(const std::string& b, size_t& pos, PacketMessage& m, std::string* error) {
    constexpr size_t head = 34;
    // `pos` still points at the type word that parse_packet has checked. The head is 14 bytes of
    // words and a fixed 20-byte date, so `pos` moves by 34 however short the date is.
    if (b.size() < pos + head) return fail(error, "message head cut short");
    m.orig_node = word_at(b, pos + 2);
    m.dest_node = word_at(b, pos + 4);
    m.orig_net = word_at(b, pos + 6);
    m.dest_net = word_at(b, pos + 8);
    m.attr = word_at(b, pos + 10);
    m.cost = word_at(b, pos + 12);
    std::string date = b.substr(pos + 14, 20);
    size_t nul = date.find('\0');
    if (nul == std::string::npos) return fail(error, "DateTime has no NUL");
    m.date = date.substr(0, nul);
    pos += head;
    if (!read_string(b, pos, 36, m.to, "toUserName", error)) return false;
    if (!read_string(b, pos, 36, m.from, "fromUserName", error)) return false;
    if (!read_string(b, pos, 72, m.subject, "subject", error)) return false;
    // The text has no length limit; its first NUL ends it, and the next message or the end word
    // must follow directly.
    size_t end = b.find('\0', pos);
    if (end == std::string::npos) return fail(error, "message text has no NUL");
    m.text = b.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

std::string to_string(const FtnAddress& a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
    return buf;
}

std::optional<Packet> parse_packet(const std::string& b, std::string* error) {
    constexpr size_t header = 58;
    // This one check covers every fixed header offset read below.
    if (b.size() < header) {
        fail(error, "packet header cut short");
        return std::nullopt;
    }
    if (word_at(b, 18) != 2) {
        fail(error, "packet type is not 2");
        return std::nullopt;
    }
    Packet p;
    p.orig.node = word_at(b, 0);
    p.dest.node = word_at(b, 2);
    p.year = word_at(b, 4);
    p.month = word_at(b, 6);
    p.day = word_at(b, 8);
    p.hour = word_at(b, 10);
    p.minute = word_at(b, 12);
    p.second = word_at(b, 14);
    p.baud = word_at(b, 16);
    p.orig.net = word_at(b, 20);
    p.dest.net = word_at(b, 22);
    p.prod_code = static_cast<uint8_t>(b[24]);
    // A password of the full 8 characters has no NUL; find then gives npos and substr keeps all 8.
    std::string pw = b.substr(26, 8);
    p.password = pw.substr(0, pw.find('\0'));
    uint16_t cap_copy = word_at(b, 40), cap = word_at(b, 44);
    // A capability word of 0x0001 matches a copy read as 0x0100. The cast drops the bits that the
    // left shift pushes above 16. The low bit must also be set, so two zero words do not count as
    // 2+.
    p.type2plus = (cap & 1) && cap == static_cast<uint16_t>((cap_copy >> 8) | (cap_copy << 8));
    if (p.type2plus) {
        p.orig.zone = word_at(b, 46);
        p.dest.zone = word_at(b, 48);
        p.orig.point = word_at(b, 50);
        p.dest.point = word_at(b, 52);
        // An origin net of 0xFFFF together with a nonzero point is a marker, and the real net then
        // stands at offset 38.
        if (p.orig.net == 0xFFFF && p.orig.point) p.orig.net = word_at(b, 38);
    } else {
        // Without the 2+ fields the zones come from other offsets and both points stay 0.
        p.orig.zone = word_at(b, 34);
        p.dest.zone = word_at(b, 36);
    }
    size_t pos = header;
    // Each turn looks at one word: 0 ends the packet, 2 starts a message. `pos` is not moved past
    // a 2, because parse_message counts its offsets from that word.
    for (;;) {
        if (b.size() < pos + 2) {
            fail(error, "packet has no end word");
            return std::nullopt;
        }
        uint16_t type = word_at(b, pos);
        if (type == 0) {
            pos += 2;
            break;
        }
        if (type != 2) {
            fail(error, "message type " + std::to_string(type) + " is not 2");
            return std::nullopt;
        }
        PacketMessage m;
        if (!parse_message(b, pos, m, error)) return std::nullopt;
        p.messages.push_back(std::move(m));
    }
    if (pos != b.size()) {
        fail(error, std::to_string(b.size() - pos) + " bytes after the end word");
        return std::nullopt;
    }
    return p;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(cur);
            cur.clear();
        } else if (c != '\n') {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::optional<std::string> kludge(const std::string& text, const std::string& name) {
    for (const auto& line : text_lines(text)) {
        // The length check leaves room for the marker byte, the name and one more character, so
        // line[at] below is in range. That character must be a colon or a space, which keeps a
        // longer name with the same beginning from matching.
        if (line.size() < name.size() + 2 || line[0] != '\x01') continue;
        if (line.compare(1, name.size(), name) != 0) continue;
        size_t at = 1 + name.size();
        if (line[at] == ':')
            ++at;
        else if (line[at] != ' ')
            continue;
        while (at < line.size() && line[at] == ' ') ++at;
        return line.substr(at);
    }
    return std::nullopt;
}

std::vector<std::string> visible_lines(const std::string& text) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto& line : text_lines(text)) {
        // Only the very first line can be the AREA line; a later line starting with "AREA:" is
        // kept as text.
        bool area = first && line.rfind("AREA:", 0) == 0;
        first = false;
        if (area || (!line.empty() && line[0] == '\x01') || line.rfind("SEEN-BY:", 0) == 0)
            continue;
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> body_lines(const std::string& text) {
    std::vector<std::string> lines = visible_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::optional<FtnAddress> parse_ftn_address(const std::string& text) {
    FtnAddress a;
    int used = 0;
    std::string t = text.substr(0, text.find('@'));
    // %n stores how many characters were read and is not counted in the result. Comparing it with
    // the size refuses trailing text: "2:280/5x" reads 7 of 8 characters in the second form below.
    if (std::sscanf(t.c_str(), "%d:%d/%d.%d%n", &a.zone, &a.net, &a.node, &a.point, &used) == 4 &&
        static_cast<size_t>(used) == t.size())
        return a;
    a.point = 0;
    used = 0;
    if (std::sscanf(t.c_str(), "%d:%d/%d%n", &a.zone, &a.net, &a.node, &used) == 3 &&
        static_cast<size_t>(used) == t.size())
        return a;
    return std::nullopt;
}

namespace {

// A missing kludge, or one whose value does not start with a number, gives point 0.
int point_kludge(const std::string& text, const char* name) {
    auto v = kludge(text, name);
    return v ? std::atoi(v->c_str()) : 0;
}

// The two addresses of an INTL kludge: destination first, then origin.
std::optional<std::pair<FtnAddress, FtnAddress>> intl(const std::string& text) {
    auto v = kludge(text, "INTL");
    if (!v) return std::nullopt;
    size_t space = v->find(' ');
    if (space == std::string::npos) return std::nullopt;
    auto d = parse_ftn_address(v->substr(0, space));
    auto o = parse_ftn_address(v->substr(space + 1));
    // Both halves must parse in full, otherwise the netmail functions fall back to the packet's
    // zone.
    if (!d || !o) return std::nullopt;
    return std::make_pair(*d, *o);
}

}  // namespace

// Only the zone is taken from INTL; its net and node are not compared with those of the message
// head.
FtnAddress netmail_destination(const Packet& p, const PacketMessage& m) {
    FtnAddress a{p.dest.zone, m.dest_net, m.dest_node, point_kludge(m.text, "TOPT")};
    if (auto i = intl(m.text)) a.zone = i->first.zone;
    return a;
}

FtnAddress netmail_origin(const Packet& p, const PacketMessage& m) {
    FtnAddress a{p.orig.zone, m.orig_net, m.orig_node, point_kludge(m.text, "FMPT")};
    if (auto i = intl(m.text)) a.zone = i->second.zone;
    return a;
}

}  // namespace urnkeep::test

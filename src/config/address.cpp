#include "config/address.h"

#include "config/text_scan.h"
#include "platform/format.h"

namespace urnkeep {

const char* read_address_part(const char* p, int16_t& value) {
    if (*p && p[1] && p[2] && equal_nocase(std::string_view(p, 3), "all")) {
        value = -1;
        return p + 3;
    }
    // Every other FidoNet tool writes the wildcard as "*".
    if (*p == '*') {
        value = -1;
        return p + 1;
    }
    if (*p >= '0' && *p <= '9') {
        // Digits are read whole, however many, and the number wraps as a 16-bit value.
        uint16_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*p - '0'));
            ++p;
        }
        value = static_cast<int16_t>(v);
        return p;
    }
    value = 0;
    return p - 1;
}

NodeAddress parse_address(const char* p, int16_t default_zone) {
    NodeAddress a;
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    int16_t first = 0;
    const char* q = read_address_part(p, first);
    // A text that does not begin with a part makes the reading step back before its own
    // start. That character is not ours to look at: it counts as no ":", and the node is
    // then read from the start itself, one character after the step back.
    bool stepped_back = q < start;
    if (!stepped_back && *q == ':') {
        a.zone = first;
        q = read_address_part(q + 1, a.net);
    } else {
        a.zone = default_zone;
        a.net = first;
    }
    // Step over exactly one character (the "/" of a well-formed address), unless the text
    // has ended: a part that would start beyond the end reads as 0.
    if (stepped_back) {
        q = start;
    } else {
        if (*q == '\0') return a;
        ++q;
    }
    q = read_address_part(q, a.node);
    if (q >= start && *q == '.') {
        read_address_part(q + 1, a.point);
    } else {
        a.point = 0;
    }
    return a;
}

AddressSyntax check_address_text(std::string_view word) {
    AddressSyntax s;
    size_t at = word.find('@');
    std::string_view w = word.substr(0, at);
    // One part: a number, "all" or "*"; false when there is none.
    size_t i = 0;
    auto part = [&]() {
        if (w.substr(i, 1) == "*") {
            ++i;
            s.wildcard = true;
            return true;
        }
        if (w.size() - i >= 3 && equal_nocase(w.substr(i, 3), "all")) {
            i += 3;
            s.wildcard = true;
            return true;
        }
        size_t start = i;
        long v = 0;
        while (i < w.size() && w[i] >= '0' && w[i] <= '9' && i - start < 6)
            v = v * 10 + (w[i++] - '0');
        return i > start && i - start <= 5 && v <= 32767;
    };
    if (!part()) return s;
    if (i < w.size() && w[i] == ':') {
        s.has_zone = true;
        ++i;
        if (!part()) return s;
    }
    if (i >= w.size() || w[i] != '/') return s;
    ++i;
    if (!part()) return s;
    if (i < w.size() && w[i] == '.') {
        ++i;
        if (!part()) return s;
    }
    s.ok = i == w.size() && (at == std::string_view::npos || at + 1 < word.size());
    return s;
}

bool address_matches(const NodeAddress& pattern, const NodeAddress& addr) {
    return (pattern.zone == -1 || pattern.zone == addr.zone) &&
           (pattern.net == -1 || pattern.net == addr.net) &&
           (pattern.node == -1 || pattern.node == addr.node) &&
           (pattern.point == -1 || pattern.point == addr.point);
}

bool address_in_list(const NodeAddress& addr, const std::vector<NodeAddress>& list) {
    for (const NodeAddress& entry : list) {
        if (address_matches(entry, addr)) return true;
    }
    return false;
}

std::string address_text(const NodeAddress& a) {
    return sformat("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

uint64_t address_key(const NodeAddress& a) {
    auto part = [](int16_t v) { return static_cast<uint64_t>(static_cast<uint16_t>(v)); };
    return part(a.zone) << 48 | part(a.net) << 32 | part(a.node) << 16 | part(a.point);
}

}  // namespace urnkeep

// Network address texts ([zone:]net/node[.point], each part a number, "all" or "*", optionally
// followed by a domain suffix) and matching with wildcards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

// Reads one part at `p` into `value` (-1 for "all" or "*", a number, or 0); returns the position
// after what was read, or p - 1 when nothing could be read.
const char* read_address_part(const char* p, int16_t& value);
// Reads an address text; an address without a zone is in `default_zone` (the zone of the
// robot's own address, 0 when that is not known yet).
NodeAddress parse_address(const char* p, int16_t default_zone);
// What a word of an address list or of ADDRESS is, checked strictly: every part a number of
// at most five digits and below 32768, "all" or "*", in the form [zone:]net/node[.point],
// followed by nothing or a domain suffix.
struct AddressSyntax {
    bool ok = false;
    bool has_zone = false;
    bool wildcard = false;
};
AddressSyntax check_address_text(std::string_view word);
// True when every part of `addr` equals the pattern's part or the pattern's part is -1.
bool address_matches(const NodeAddress& pattern, const NodeAddress& addr);
bool address_in_list(const NodeAddress& addr, const std::vector<NodeAddress>& list);
// "z:n/f.p"
std::string address_text(const NodeAddress& a);
// The address as one key of an address set: zone, net, node and point, 16 bits each.
uint64_t address_key(const NodeAddress& a);

}  // namespace urnkeep

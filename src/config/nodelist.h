// The distribution nodelist (FTS-5000) read from its text: the addresses it lists, each with the
// keyword of its entry, the header's day number and check value, and what is wrong with it.
//
// Addresses follow from the order of the entries: a `Zone` line opens zone z (and lists z:z/0),
// a `Region` or `Host` line opens net n of that zone (and lists z:n/0), and every member line
// (no keyword, `Pvt`, `Hold`, `Down`) and every `Hub` line lists node f of the net open then.
// A branch whose opening line cannot be read lists nobody: its members are passed over up to
// the next line that opens a branch of the same or a higher tier, so that no node is ever
// listed under a net or zone that is not its own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/nodelist_text.h"

namespace urnkeep {

struct NodelistEntry {
    NodeAddress address;
    NodeStatus status = NodeStatus::NORMAL;
    bool operator==(const NodelistEntry&) const = default;
};

struct Nodelist {
    ListCheck check;
    std::vector<NodelistEntry> entries;  // in the order of the list, each address once
};

// Reads a nodelist file's bytes. The Region and Host lines before the first `Zone` line open
// nets of `default_zone` (a regional or net segment of a list); with 0 they list nobody. The list is damaged when its
// first line is no header, when the check value of the header does not match the text, or
// when it lists no address; what it lists is given all the same, for --check to show.
Nodelist read_nodelist(std::string_view file, int16_t default_zone = 0);

}  // namespace urnkeep

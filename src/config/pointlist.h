// The pointlist in the "Boss" format (FTS-5002) read from its text: a `Boss,<zone:net/node>`
// line names the node whose points follow, each following data line is one point of it (its
// number in the number field), up to the next `Boss` line.
//
// A header with a check value is optional in a pointlist: when the first line is one, the
// check value must match as in a nodelist; when it is not, the list is taken unchecked and
// says so. Points under a `Boss` line that cannot be read, or before any `Boss` line, are
// passed over, never given to another node.
#pragma once

#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/nodelist_text.h"

namespace urnkeep {

struct PointlistEntry {
    NodeAddress address;  // the boss's zone, net and node, and the point's number
    NodeStatus status = NodeStatus::NORMAL;  // NORMAL, PVT, HOLD or DOWN
    bool operator==(const PointlistEntry&) const = default;
};

struct Pointlist {
    ListCheck check;  // `header` none: the list has no header and was not checked
    std::vector<PointlistEntry> entries;  // in the order of the list, each address once
};

Pointlist read_pointlist(std::string_view file);

}  // namespace urnkeep

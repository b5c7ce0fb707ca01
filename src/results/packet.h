// Echomail packets that carry a report into the election's area, and the posted marker.
#pragma once

#include <string>

#include "config/config.h"

namespace urnkeep {

// Writes one packet into config().inbound_dir; false when it could not be written whole.
bool mkpacket(const std::string& area, const std::string& report_path, const std::string& title);
std::string next_packet_name();
// True when the posted marker already existed; otherwise creates it and returns false.
bool check_posted(const Election& e);

}  // namespace urnkeep

#include "results/packet.h"

// Placeholder until the packet writer lands.
namespace urnkeep {
bool mkpacket(const std::string&, const std::string&, const std::string&) { return false; }
std::string next_packet_name() { return {}; }
bool check_posted(const Election&) { return true; }
}  // namespace urnkeep

#include "ballot/request.h"

// Placeholder until the request handler lands.
namespace urnkeep {
int handle_request(const std::string&) { return 0; }
void derive_addresses(const MsgHeader&, const std::string&, NodeAddress&, NodeAddress&) {}
int16_t kludge_point(const std::string&, const char*) { return 0; }
std::optional<size_t> find_text(const std::string&, const std::string&, size_t) { return std::nullopt; }
void skip_line(const std::string&, size_t&) {}
}  // namespace urnkeep

#include "msgbase/dispose.h"

// Placeholder until disposal lands.
namespace urnkeep {
int move_message(const std::string&, const std::string&) { return 0; }
int move_to_directory(const std::string&, const std::string&, std::string&) { return 0; }
void dispose_message(const std::string&) {}
}  // namespace urnkeep

#include "msgbase/msg_number.h"

// Placeholder until numbering lands.
namespace urnkeep {
long message_number(const std::string&) { return 0; }
int scan_highest_message(std::string&, const std::string&) { return -1; }
std::string& next_message_name(std::string& last) { return last; }
}  // namespace urnkeep

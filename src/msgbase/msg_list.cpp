#include "msgbase/msg_list.h"

// Placeholder until the listing lands.
namespace urnkeep {
std::optional<MsgList> build_msg_list(const std::string& pattern) {
    MsgList l;
    l.pattern = pattern;
    return l;
}
int msg_list_count(const MsgList& list) { return static_cast<int>(list.names.size()); }
const std::string* msg_list_highest(const MsgList&) { return nullptr; }
const std::string* next_msg_path(MsgList&) { return nullptr; }
}  // namespace urnkeep

#include "reply/reply_body.h"

// Placeholder until the reply bodies land.
namespace urnkeep {
void write_reply_body(platform::FileStream&, ReplyKind, const ReplyItem&, const NodeAddress&) {}
bool include_text(platform::FileStream&, const std::optional<std::string>&) { return false; }
void list_elections(platform::FileStream&, const NodeAddress&) {}
void list_choices(platform::FileStream&, const Election&) {}
}  // namespace urnkeep

#include "reply/reply_writer.h"

// Placeholder until the reply writer lands.
namespace urnkeep {
bool mkreply(ReplyKind, const ReplyItem&, const MsgHeader&, const NodeAddress&) { return false; }
uint32_t msgid_serial() { return 0; }
}  // namespace urnkeep

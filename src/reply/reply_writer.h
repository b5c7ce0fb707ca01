// The reply netmail writer and the MSGID serials.
#pragma once

#include <cstdint>

#include "config/config.h"
#include "msgbase/msg_header.h"
#include "reply/reply_kind.h"

namespace urnkeep {

// Writes one reply into the netmail directory; false when it could not be written (reported
// inside).
bool mkreply(ReplyKind kind, const ReplyItem& item, const MsgHeader& request,
             const NodeAddress& sender);
uint32_t msgid_serial();

}  // namespace urnkeep

// The bodies of the ten reply kinds, and the inclusion of canned texts.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/file_stream.h"
#include "reply/reply_kind.h"

namespace urnkeep {

void write_reply_body(platform::FileStream& out, ReplyKind kind, const ReplyItem& item,
                      const NodeAddress& sender);
void list_elections(platform::FileStream& out, const NodeAddress& sender);
void list_choices(platform::FileStream& out, const Election& e);

}  // namespace urnkeep

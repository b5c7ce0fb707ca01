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
// The election list for `sender`; `marks` (one character for each election, as vote_marks
// gives them) says where the sender may vote, else the elections' lists alone do.
void list_elections(platform::FileStream& out, const NodeAddress& sender,
                    const std::string& marks = {});
void list_choices(platform::FileStream& out, const Election& e);

}  // namespace urnkeep

// The bodies of the ten reply kinds, and the inclusion of canned texts.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "reply/reply_kind.h"

namespace urnkeep {

// The bodies read the control file's texts and canned files from the run.
void write_reply_body(RunContext& run, platform::FileStream& out, ReplyKind kind,
                      const ReplyItem& item, const NodeAddress& sender);
// The election list for `sender`; `marks` (one character for each election, as vote_marks
// gives them) says where the sender may vote, else the elections' lists alone do.
void list_elections(RunContext& run, platform::FileStream& out, const NodeAddress& sender,
                    const std::string& marks = {});
void list_choices(platform::FileStream& out, const Election& e);

}  // namespace urnkeep

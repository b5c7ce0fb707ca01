// The reply netmail writer and the MSGID serials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "reply/reply_kind.h"

namespace urnkeep {

// Writes one reply into the netmail directory; false when it could not be written (reported
// inside). The same as prepare_reply followed by publish_reply.
bool mkreply(RunContext& run, ReplyKind kind, const ReplyItem& item, const MsgHeader& request,
             const NodeAddress& sender);

// A reply written whole, not yet under a name that a "*.MSG" search matches, with the message
// name it is to take. Where the file system allows, it is a file without any name (it vanishes
// if the run is stopped before it is named); elsewhere a file under a temporary name.
struct PreparedReply {
    platform::FileStream unnamed;  // open while it has no name
    std::string temp;              // the temporary name, where there is one
    std::string path;
};
// Takes the reply's number and writes it whole; none when it could not be written (reported
// inside, and nothing is left behind). The handler prepares a receipt before it records the
// ballot, so that a ballot is never counted for want of room for its receipt.
std::optional<PreparedReply> prepare_reply(RunContext& run, ReplyKind kind, const ReplyItem& item,
                                           const MsgHeader& request, const NodeAddress& sender);
// The same, written into `out`, the new empty file `temp` (a name that new_temp_name gave and
// a journal holds), never as a file without a name: a run that is stopped leaves it for the
// next run to find. `out` is closed. None when it could not be written (reported inside, and
// `temp` is gone).
std::optional<PreparedReply> prepare_reply_at(RunContext& run, platform::FileStream& out,
                                              const std::string& temp, ReplyKind kind,
                                              const ReplyItem& item, const MsgHeader& request,
                                              const NodeAddress& sender);
// Gives a prepared reply its message name (the next free number when that name is taken);
// false when it could not (reported inside, and nothing is left behind, unless
// `discard_on_failure` is false: the caller then takes back its request first and removes
// the reply after).
bool publish_reply(RunContext& run, PreparedReply& reply, bool discard_on_failure = true);
// Drops a prepared reply that is not to be sent.
void discard_reply(platform::FileSystem& fs, PreparedReply& reply);

}  // namespace urnkeep

// The reply netmail writer. A reply that cannot be written or named is reported here, once, on
// the console ("Error opening <path>.") and in the log ("can't open <path>. receipt not sent"
// with the reason); the failure, about the reply's message path, goes back to the caller, which
// decides what becomes of the request and says so.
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

// Writes one reply into the netmail directory. The same as prepare_reply followed by
// publish_reply.
platform::Status mkreply(RunContext& run, ReplyKind kind, const ReplyItem& item,
                         const MsgHeader& request, const NodeAddress& sender);

// A reply written whole, not yet under a name that a "*.MSG" search matches, with the message
// name it is to take. Where the file system allows, it is a file without any name (it vanishes
// if the run is stopped before it is named); elsewhere a file under a temporary name.
struct PreparedReply {
    platform::FileStream unnamed;  // open while it has no name
    std::string temp;              // the temporary name, where there is one
    std::string path;
};
// Takes the reply's number and writes it whole; when it could not be written nothing is left
// behind. When every number is taken nothing is written, and nothing reported (no_free_name).
// The handler prepares a receipt before it records the ballot, so that a ballot is never
// counted for want of room for its receipt.
platform::Result<PreparedReply> prepare_reply(RunContext& run, ReplyKind kind,
                                              const ReplyItem& item, const MsgHeader& request,
                                              const NodeAddress& sender);
// The same, written into `out`, the new empty file `temp` (a name that new_temp_name gave and
// a journal holds), never as a file without a name: a run that is stopped leaves it for the
// next run to find. `out` is closed; when the reply could not be written, `temp` is gone.
platform::Result<PreparedReply> prepare_reply_at(RunContext& run, platform::FileStream& out,
                                                 const std::string& temp, ReplyKind kind,
                                                 const ReplyItem& item, const MsgHeader& request,
                                                 const NodeAddress& sender);
// Gives a prepared reply its message name (the next free number when that name is taken).
// When it cannot, nothing is left behind, unless `discard_on_failure` is false: the caller
// then takes back its request first and removes the reply after.
platform::Status publish_reply(RunContext& run, PreparedReply& reply,
                               bool discard_on_failure = true);
// Drops a prepared reply that is not to be sent.
void discard_reply(platform::FileSystem& fs, PreparedReply& reply);

}  // namespace urnkeep

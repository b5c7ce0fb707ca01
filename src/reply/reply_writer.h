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

// A reply written whole under a temporary name, which no "*.MSG" search matches, with the
// message name it is to take.
struct PreparedReply {
    std::string temp;  // the temporary name, which the journal holds
    std::string path;
};
// Takes the reply's number and writes the reply whole into `out`, the new empty file `temp` (a
// name that new_temp_name gave and a journal holds): a run that is stopped leaves it for the
// next run to find. `out` is closed; when the reply could not be written, `temp` is gone. When
// every number is taken (logged here), or no MSGID serial can be sure not to repeat one (said
// where the serials are kept), nothing is written (no_free_name). The handler prepares a receipt
// before the batch records the ballot, so that a ballot is never counted for want of room for its
// receipt.
platform::Result<PreparedReply> prepare_reply_at(RunContext& run, platform::FileStream& out,
                                                 const std::string& temp, ReplyKind kind,
                                                 const ReplyItem& item, const MsgHeader& request,
                                                 const NodeAddress& sender);
// Gives a prepared reply its message name (the next free number when that name is taken, in
// any letter case: a file that arrived meanwhile is never replaced).
// When it cannot, nothing is left behind, unless `discard_on_failure` is false: the caller
// then takes back its request first and removes the reply after.
platform::Status publish_reply(RunContext& run, PreparedReply& reply,
                               bool discard_on_failure = true);
// Drops a prepared reply that is not to be sent.
void discard_reply(platform::FileSystem& fs, PreparedReply& reply);

}  // namespace urnkeep

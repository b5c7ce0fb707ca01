// The reply netmail writer. A reply that cannot be written or named is reported here, once, on
// the console ("Error opening <path>.") and in the log ("can't open <path>. receipt not sent"
// with the reason); the failure, about the reply's message path, goes back to the caller, which
// decides what becomes of the request and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// The message name the next reply is to take (the next free number of the netmail directory);
// the number stays taken, whatever happens to the reply. Empty when every number is taken.
std::string next_reply_path(RunContext& run);
// Writes the reply whole into `out`, the new empty file `temp` (a name that new_temp_name gave
// and a journal holds), to take the name `path` (from next_reply_path): a run that is stopped
// leaves it for the next run to find. `out` is closed; when the reply could not be written,
// `temp` is gone. When every number is taken (`path` empty, logged here), or no MSGID serial can be
// sure not to repeat one (said where the serials are kept), nothing is written (no_free_name). The
// handler prepares a receipt before the batch records the ballot, so that a ballot is never counted
// for want of room for its receipt.
platform::Result<PreparedReply> prepare_reply_at(RunContext& run, platform::FileStream& out,
                                                 const std::string& temp, const std::string& path,
                                                 ReplyKind kind, const ReplyItem& item,
                                                 const MsgHeader& request,
                                                 const NodeAddress& sender);
// True when `bytes` are a reply of this robot's, whole, to the sender named `to`: what a run
// after a power failure looks for, which may have taken a reply's contents and left its name.
bool whole_reply_to(std::string_view bytes, const std::string& to);
// True when `bytes` are a whole reply that the robot at `robot` wrote, to whomever.
bool whole_reply_from(std::string_view bytes, const NodeAddress& robot);
// Called before a reply tries a message name other than the one it was prepared for, with
// that name: a failure stops the naming. A journal notes the name there first.
using OtherName = std::function<platform::Status(const std::string& path)>;
// Gives a prepared reply its message name (the next free number when that name is taken, in
// any letter case: a file that arrived meanwhile is never replaced), and leaves the name in
// `reply.path`. When it cannot, nothing is left behind, unless `discard_on_failure` is false:
// the caller then takes back its request first and removes the reply after.
platform::Status publish_reply(RunContext& run, PreparedReply& reply,
                               bool discard_on_failure = true, const OtherName& other = {});
// Drops a prepared reply that is not to be sent.
void discard_reply(platform::FileSystem& fs, PreparedReply& reply);

}  // namespace urnkeep

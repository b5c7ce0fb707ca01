// What is done to a request's own file once it is answered or cannot be: its header written
// back with or without the Recd mark, and the file moved or deleted as the control file says.
#pragma once

#include <cstdint>
#include <string>

#include "ballot/reply_journal.h"
#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"
#include "platform/file_stream.h"

namespace urnkeep {

// Writes `h` back over the start of the message file through the handle it was read with,
// flushes and closes it.
platform::Status write_header_back(platform::FileStream& file, const MsgHeader& h);

// Takes the Recd mark off a message that could not be answered (a reply or the ledger could
// not be written: a full disk, say), so that a later run answers it: LEFT_FOR_LATER, with a
// log line. A mark that cannot be taken off leaves the message handled (HANDLED): its entry
// in the journal must then stay, so that the next scan's recovery takes the mark off.
RequestOutcome leave_for_later(RunContext& run, const std::string& path, MsgHeader h,
                               uint16_t attribute);

// Moves or deletes an answered request: a ballot into its election's MOVE directory where it
// has one, else as every handled message. A copy to another file system is noted in `journal`
// first (none: the copy is made without a note).
void dispose_answered(RunContext& run, const std::string& path, const Election* ballot_for,
                      ReplyJournal* journal = nullptr);

}  // namespace urnkeep

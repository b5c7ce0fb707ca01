// The request handler: classifies, validates and answers one message addressed to the robot.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "msgbase/msg_header.h"
#include "msgbase/run_state.h"
#include "msgbase/scan.h"

namespace urnkeep {

// Answers one message: HANDLED whatever the answer, PASSED_OVER when it is not for this node
// or cannot be opened, LEFT_FOR_LATER when it could not be marked received or its reply (or,
// for a ballot, the ledger) could not be written: the message is then left unmarked and
// undisposed.
RequestOutcome handle_request(RunContext& run, const std::string& path);
// The same for a message the scan has opened, with its header read.
RequestOutcome handle_request(RunContext& run, OpenMessage& message);
// The same within a scan: the request is classified (classify_request), then answered by
// answer_request. Every request joins the scan's batch and is marked and answered when the
// batch is written (HANDLED all the same; a batch that cannot be written counts its requests in
// `requests.taken_back`). Every reply goes through the scan's journal.
struct RequestRun;
RequestOutcome handle_request(RunContext& run, RequestRun& requests, OpenMessage& message);
// Carries out a decision for a message addressed to this node, `h` being its header as read:
// the journal entry, the reply written whole, and its place in the batch, which marks it,
// records a ballot, names the reply, logs and disposes of it.
struct RequestDecision;
RequestOutcome answer_request(RunContext& run, RequestRun& requests, OpenMessage& message,
                              MsgHeader h, const NodeAddress& sender,
                              const RequestDecision& decision);

// Takes the Recd mark off a message that could not be answered (a reply or the ledger could
// not be written: a full disk, say), so that a later run answers it: LEFT_FOR_LATER, with a
// log line. A mark that cannot be taken off leaves the message handled, for the operator.
RequestOutcome leave_for_later(RunContext& run, const std::string& path, MsgHeader h,
                               uint16_t attribute);
// Moves or deletes an answered request: a ballot into its election's MOVE directory where it
// has one, else as every handled message. A copy to another file system is noted in `journal`
// first (none: the copy is made without a note).
struct ReplyJournal;
void dispose_answered(RunContext& run, const std::string& path, const Election* ballot_for,
                      ReplyJournal* journal = nullptr);

// The sender and destination of a message: from its INTL line, else from its header (in the
// zone `my_zone`, the robot's own), with the points of its FMPT and TOPT lines. `body` is the
// message text after the header.
void derive_addresses(const MsgHeader& h, const std::string& body, int16_t my_zone,
                      NodeAddress& sender, NodeAddress& dest);
// The point number after `kludge` ("\x01FMPT " or "\x01TOPT ") in `body`, or 0.
int16_t kludge_point(const std::string& body, const char* kludge);
// Position just after the first match of `pattern` (ignoring case) starting at 0..n, or none.
std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n);
// Moves `pos` to the start of the next line of `body`, never past its end.
void skip_line(const std::string& body, size_t& pos);
// Replaces every `from` in `text` by `to`.
void replace_char(std::string& text, char from, char to);

// The choice and password of a ballot in a message text.
struct Ballot {
    std::string choice;
    std::string password;
};
Ballot parse_ballot(const std::string& body);

}  // namespace urnkeep

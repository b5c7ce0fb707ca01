// The request handler: classifies, validates and answers one message addressed to the robot.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "msgbase/msg_header.h"

namespace urnkeep {

// 1 when the message was handled (whatever the outcome), 0 when it is not for this node or
// cannot be opened.
int handle_request(const std::string& path);

void derive_addresses(const MsgHeader& h, const std::string& body, NodeAddress& sender,
                      NodeAddress& dest);
int16_t kludge_point(const std::string& body, const char* kludge);
// Position just after the first match of `pattern` (ignoring case) starting at 0..n, or none.
std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n);
// Moves `pos` to the start of the next line of `body`, never past its end.
void skip_line(const std::string& body, size_t& pos);

}  // namespace urnkeep

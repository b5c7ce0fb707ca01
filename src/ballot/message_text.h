// Reading a stored message's text as the request handler does: its kludge lines, its
// addresses and the ballot it carries. Pure functions of the text: nothing here opens a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "msgbase/msg_header.h"

namespace urnkeep {

// Position just after the first match of `pattern` (ignoring case) starting at 0..n, or none.
std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n);
// Moves `pos` to the start of the next line of `body`, never past its end.
void skip_line(const std::string& body, size_t& pos);
// Replaces every `from` in `text` by `to`.
void replace_char(std::string& text, char from, char to);

// The point number after `kludge` ("\x01FMPT " or "\x01TOPT ") in `body`, or 0.
int16_t kludge_point(const std::string& body, const char* kludge);
// The sender and destination of a message: from its INTL line, else from its header (in the
// zone `my_zone`, the robot's own), with the points of its FMPT and TOPT lines. `body` is the
// message text after the header.
void derive_addresses(const MsgHeader& h, const std::string& body, int16_t my_zone,
                      NodeAddress& sender, NodeAddress& dest);

// The choice and password of a ballot in a message text: the first word after the kludge
// and empty lines, and the word after the first "!" of that line or a later one.
struct Ballot {
    std::string choice;
    std::string password;
};
Ballot parse_ballot(const std::string& body);

}  // namespace urnkeep

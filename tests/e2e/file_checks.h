// What a well-formed file of this system looks like, as checks that name the first fault
// they find. The crash, full-disk and hostile-text tests and the fuzz targets share them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace urnkeep::test {

// "" when `bytes` is a text file of whole CR LF lines (or empty), else the fault.
std::string text_fault(std::string_view bytes);

// "" when `bytes` is a complete reply netmail: a 190-byte header from the robot whose text
// fields end within their width, text of CR LF lines, known kludge lines at the top only, no
// 0x01 byte in the body, the PID line at the end and one NUL, the last byte.
std::string reply_fault(std::string_view bytes);

// "" when `bytes` is a complete echomail packet of one message: the two heads, the strings
// ALL, the robot and `title`, a text of CR LF lines without NUL, then the message's NUL and
// the packet's end word.
std::string packet_fault(std::string_view bytes, std::string_view title);

// The lines of a CR LF text, without their line ends.
std::vector<std::string> crlf_lines(std::string_view bytes);

// The kind of a reply by its subject and its built-in text ("RECEIPT", "HELP", ...), or "?".
std::string reply_kind_name(std::string_view bytes);

}  // namespace urnkeep::test

// A stored message opened once for all its handling: read from its start, and marked through
// the same handle.
#pragma once

#include <string>

#include "msgbase/msg_header.h"
#include "platform/file_stream.h"

namespace urnkeep {

struct OpenMessage {
    std::string path;
    platform::FileStream file;    // for update where it may be written, else for reading
    std::string bytes;            // the file from its start: the header, then the text or its start
    bool complete = false;        // `bytes` holds the whole file
    platform::Status read_only;   // why it could not be opened for update (ok: it was)
    platform::Status read_error;  // why a read failed (ok: none did)
};

// Opens a message for update, or for reading where it may not be written. The failure tells
// why it cannot be opened at all (not_regular_file for a symbolic link, a FIFO, a device or a
// directory).
platform::Status open_message(platform::FileSystem& fs, const std::string& path, OpenMessage& m);

// Reads the start of an open message, in one read that takes the whole of any usual message;
// false when the file is shorter than a header, or when the read failed (`read_error` says
// why: the message may be whole, and is to be read again later).
bool read_message_start(OpenMessage& m);

// Reads whatever of the message the start did not hold; a read that fails leaves `read_error`
// set and `bytes` short.
void read_message_rest(OpenMessage& m);

}  // namespace urnkeep

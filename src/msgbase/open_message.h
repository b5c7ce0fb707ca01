// A stored message opened once for all its handling: read from its start, and marked through
// the same handle.
#pragma once

#include <string>

#include "msgbase/msg_header.h"
#include "platform/file_stream.h"

namespace urnkeep {

struct OpenMessage {
    std::string path;
    platform::FileStream file;  // for update where it may be written, else for reading
    std::string bytes;          // the file from its start: the header, then the text or its start
    bool complete = false;      // `bytes` holds the whole file
    int read_only = 0;          // why it could not be opened for update (0: it was)
    int read_error = 0;         // the errno value of a read that failed, 0 when none did
};

// Opens a message for update, or for reading where it may not be written; false when it cannot
// be opened at all, and then errno tells why (ELOOP for a symbolic link, ENXIO for a FIFO or a
// device, EISDIR for a directory).
bool open_message(const std::string& path, OpenMessage& m);

// Reads the start of an open message, in one read that takes the whole of any usual message;
// false when the file is shorter than a header, or when the read failed (`read_error` says
// why: the message may be whole, and is to be read again later).
bool read_message_start(OpenMessage& m);

// Reads whatever of the message the start did not hold; a read that fails leaves `read_error`
// set and `bytes` short.
void read_message_rest(OpenMessage& m);

}  // namespace urnkeep

#include "msgbase/open_message.h"

#include <algorithm>

namespace urnkeep {

namespace {

// The first read of a message: a netmail is rarely longer, and a header is never.
constexpr size_t FIRST_READ = 16384;

// Appends up to `n` bytes read at the end of what is held; false at the end of the file or
// when the read failed.
bool read_more(OpenMessage& m, size_t n) {
    size_t held = m.bytes.size();
    m.bytes.resize(held + n);
    size_t got = m.file.read_at(static_cast<long>(held), m.bytes.data() + held, n);
    m.bytes.resize(held + got);
    if (!m.file.status().ok()) {
        m.read_error = m.file.status();
        return false;
    }
    // One read of a regular file stops short only at its end.
    if (got < n) m.complete = true;
    return !m.complete;
}

}  // namespace

platform::Status open_message(platform::FileSystem& fs, const std::string& path, OpenMessage& m) {
    m.path = path;
    m.bytes.clear();
    m.complete = false;
    m.read_only = {};
    m.read_error = {};
    platform::Status s = m.file.open(fs, path, platform::OpenMode::UPDATE, false);
    // Only a file that may not be written is read instead; a link, a FIFO or a directory put
    // in place of a message is not opened at all.
    if (s.ok() || !platform::write_refused(s)) return s;
    m.read_only = s;
    return m.file.open(fs, path, platform::OpenMode::READ, false);
}

bool read_message_start(OpenMessage& m) {
    // Read into a buffer of its own, so that only the bytes there are are copied.
    char buf[FIRST_READ];
    size_t got = m.file.read_at(0, buf, sizeof buf);
    m.read_error = m.file.status();
    m.bytes.assign(buf, got);
    m.complete = got < sizeof buf;
    return m.read_error.ok() && m.bytes.size() >= MSG_HEADER_SIZE;
}

void read_message_rest(OpenMessage& m) {
    // Each read asks for as much as is held already, so a long message takes few reads.
    while (!m.complete && m.read_error.ok() && read_more(m, std::max(m.bytes.size(), FIRST_READ))) {
    }
}

}  // namespace urnkeep

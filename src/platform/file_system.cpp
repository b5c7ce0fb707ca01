/*
 * Maps errno values to Status objects, readable text and yes/no answers, and wraps an opened
 * descriptor in a handle that closes it.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <cstring>

namespace urnkeep::platform {

std::string error_text(int code) {
    // strerror_r in its GNU form may hand back a static text instead of filling the buffer.
    char buf[128];
    return ::strerror_r(code, buf, sizeof buf);
}

std::string Status::text() const {
    return error_text(code);
}

// An empty context gives the system's text alone, with no leading ": ".
std::string Status::message() const {
    return context.empty() ? text() : context + ": " + text();
}

bool name_taken(const Status& s) {
    return s.code == EEXIST;
}

bool across_devices(const Status& s) {
    return s.code == EXDEV;
}

bool name_missing(const Status& s) {
    return s.code == ENOENT;
}

// A no_follow open of a link gives ELOOP, a non-blocking write open of a FIFO without a reader
// ENXIO, a write open of a directory EISDIR.
bool not_regular_file(const Status& s) {
    return s.code == ELOOP || s.code == ENXIO || s.code == EISDIR;
}

bool write_refused(const Status& s) {
    return s.code == EACCES || s.code == EPERM || s.code == EROFS;
}

Status stale_file(std::string path) {
    return Status{ESTALE, std::move(path)};
}

Status no_such_file(std::string path) {
    return Status{ENOENT, std::move(path)};
}

Status name_in_use(std::string path) {
    return Status{EEXIST, std::move(path)};
}

Status no_free_name(std::string dir) {
    return Status{ENOSPC, std::move(dir)};
}

Status cut_short(std::string path) {
    return Status{EIO, std::move(path)};
}

// A failed open leaves the handle empty, so its destructor closes nothing; an open one points to
// `f`, which must outlive it.
Result<FileHandle> open_file(FileSystem& f, const std::string& path, const OpenFlags& flags) {
    Result<Fd> r = f.open(path, flags);
    Result<FileHandle> out;
    out.status = r.status;
    if (r.ok()) out.value = FileHandle(f, r.value);
    return out;
}

}  // namespace urnkeep::platform

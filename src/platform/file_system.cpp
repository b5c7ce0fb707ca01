#include "platform/file_system.h"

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

Result<FileHandle> open_file(FileSystem& f, const std::string& path, const OpenFlags& flags) {
    Result<Fd> r = f.open(path, flags);
    Result<FileHandle> out;
    out.status = r.status;
    if (r.ok()) out.value = FileHandle(f, r.value);
    return out;
}

}  // namespace urnkeep::platform

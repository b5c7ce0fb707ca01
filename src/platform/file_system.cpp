#include "platform/file_system.h"

#include <cstring>

#include "platform/posix_file_system.h"

namespace urnkeep::platform {

namespace {

Replaceable<FileSystem, PosixFileSystem> g_fs;

}  // namespace

std::string error_text(int code) {
    // strerror_r in its GNU form may hand back a static text instead of filling the buffer.
    char buf[128];
    return ::strerror_r(code, buf, sizeof buf);
}

std::string Status::text() const {
    return error_text(code);
}

FileSystem& fs() {
    return g_fs.get();
}

FileSystem* install_file_system(FileSystem* f) {
    return g_fs.install(f);
}

bool kernel_file_system() {
    return dynamic_cast<PosixFileSystem*>(&fs()) != nullptr;
}

Result<FileHandle> open_file(FileSystem& f, const std::string& path, const OpenFlags& flags) {
    Result<Fd> r = f.open(path, flags);
    Result<FileHandle> out;
    out.status = r.status;
    if (r.ok()) out.value = FileHandle(f, r.value);
    return out;
}

}  // namespace urnkeep::platform

#include "platform/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_ops.h"
#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

// Names taken by this process; a name left by an earlier process with the same id is passed
// over by the exclusive creation.
unsigned g_temp_serial = 0;
// The process id, asked once: a name that another process took all the same (a child forked
// by a test) is passed over by the exclusive creation like any other.
unsigned long process_id() {
    static const unsigned long id = static_cast<unsigned long>(::getpid());
    return id;
}

constexpr int TEMP_TRIES = 1000;

std::string temp_name(const std::string& dir, char tag) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char name[64];
    // At least nine characters after the dot: never an 8.3 name.
    std::snprintf(name, sizeof name, "urnkeep.%c%06lx%02x%03lx", tag, process_id() & 0xffffffUL,
                  g_temp_serial++ & 0xff, static_cast<unsigned long>(ts.tv_nsec) & 0xfffUL);
    return dir + name;
}

}  // namespace

std::string new_temp_name(const std::string& host_dir, char tag) {
    std::string base = host_dir;
    if (!base.empty() && base.back() != '/') base += '/';
    return temp_name(base, tag);
}

bool create_temp_file(const std::string& dir, char tag, FileStream& out, std::string& temp,
                      bool text) {
    // The directory is looked up without regard to case once; the new name is then used as
    // it is.
    std::string base = dir.empty() ? std::string() : host_path(dir);
    if (!base.empty() && base.back() != '/') base += '/';
    for (int i = 0; i < TEMP_TRIES; ++i) {
        temp = temp_name(base, tag);
        if (out.open(temp, OpenMode::CREATE_TEMP, text)) return true;
        if (out.status().code != EEXIST) return false;
    }
    return false;
}

bool is_temp_name(const std::string& name, char tag) {
    const std::string prefix = std::string("urnkeep.") + tag;
    if (name.size() < prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool replace_by(const std::string& temp, const std::string& path) {
    Status s = fs().rename(slash_path(temp), host_path(path), RenameMode::REPLACE);
    errno = s.code;
    return s.ok();
}

ExchangeResult exchange_into(const std::string& temp, const std::string& path) {
    const std::string from = slash_path(temp);
    // Another process may take or free the name between two tries; a few tries settle it.
    for (int i = 0; i < TEMP_TRIES; ++i) {
        const std::string to = host_path(path);
        Status s = fs().rename(from, to, RenameMode::EXCHANGE);
        if (s.ok()) return ExchangeResult::EXCHANGED;
        if (s.code == EINVAL || s.code == ENOSYS || s.code == EOPNOTSUPP)
            return ExchangeResult::UNSUPPORTED;
        if (s.code != ENOENT || !fs().stat(from, false).ok()) {
            errno = s.code;
            return ExchangeResult::FAILED;
        }
        s = fs().rename(from, to, RenameMode::NO_REPLACE);  // the name is free
        if (s.ok()) return ExchangeResult::PLACED;
        if (s.code != EEXIST) {
            errno = s.code;
            return ExchangeResult::FAILED;
        }
    }
    errno = EEXIST;
    return ExchangeResult::FAILED;
}

bool renew_file(const std::string& path, std::string_view contents, std::time_t mtime) {
    const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    FileStream f;
    std::string temp;
    if (!create_temp_file(dir, 's', f, temp, false)) return false;
    bool written = contents.empty() || f.write_bytes(contents.data(), contents.size());
    bool ok = f.close() && written && set_file_time(temp, mtime) && replace_by(temp, path);
    if (!ok) {
        int err = errno;
        remove_file(temp);
        errno = err;  // the failure's reason, not the clean-up's
    }
    return ok;
}

}  // namespace urnkeep::platform

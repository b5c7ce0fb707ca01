/*
 * Blocks changes to a path by one of two means, chosen from the effective user, and keeps in
 * immutable_, ok_ and mode_ what undo needs to reverse it.
 */
#include "support/unwritable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace urnkeep::test {

namespace {

// Sets or clears the immutable flag; false when the file system has none.
bool set_immutable(const std::string& path, bool on) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Starts from the flags just read, so the file's other attributes survive the change.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

Unwritable::Unwritable(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return;
    if (::geteuid() == 0) {
        immutable_ = true;
        ok_ = set_immutable(path_, true);
        return;
    }
    mode_ = st.st_mode & 07777;
    // Drops the write bits of user, group and others: 0644 becomes 0444.
    ok_ = ::chmod(path_.c_str(), mode_ & ~0222u) == 0;
}

std::string Unwritable::reason() const {
    return std::strerror(immutable_ ? EPERM : EACCES);
}

void Unwritable::undo() {
    if (!ok_) return;
    // Cleared first, so the destructor does nothing after an explicit undo.
    ok_ = false;
    if (immutable_) {
        set_immutable(path_, false);
    } else {
        ::chmod(path_.c_str(), mode_);
    }
}

}  // namespace urnkeep::test

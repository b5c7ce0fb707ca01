#include "e2e/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace urnkeep::test {

void private_mounts() {
    static bool done = false;
    if (done) return;
    done = true;
    if (::unshare(CLONE_NEWNS) == 0) ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

bool running_as_root() {
    return ::geteuid() == 0;
}

SmallDisk::SmallDisk(const std::string& dir, size_t bytes) : dir_(dir) {
    if (!running_as_root()) {
        why_ = "not running as root";
        return;
    }
    private_mounts();
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("urnkeep-test", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void SmallDisk::fill_leaving(size_t pages) {
    std::string filler = dir_ + "/.filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::vector<char> block(64 * 1024, 'F');
    for (size_t chunk : {size_t{64 * 1024}, PAGE, size_t{1}}) {
        while (::write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) {
        }
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    off_t keep = size - static_cast<off_t>(pages * PAGE);
    // Whole pages only, so that exactly `pages` pages come free.
    keep -= keep % static_cast<off_t>(PAGE);
    // A filler that cannot be cut leaves the disk full: the tests that need room then fail on
    // their own checks of free_bytes(), so the result is not needed here.
    if (::ftruncate(fd, keep < 0 ? 0 : keep) != 0) {
    }
    ::close(fd);
}

void SmallDisk::make_room() {
    ::unlink((dir_ + "/.filler").c_str());
}

size_t SmallDisk::free_bytes() const {
    struct statvfs s;
    if (::statvfs(dir_.c_str(), &s) != 0) return 0;
    return static_cast<size_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace urnkeep::test

/*
 * Puts an empty mount over /proc and takes it off again, leaving any failure it detects in why_,
 * so callers check ok() first.
 */
#include "e2e/hidden_proc.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e/small_disk.h"

namespace urnkeep::test {

HiddenProc::HiddenProc() {
    if (!running_as_root()) {
        why_ = "not running as root";
        return;
    }
    private_mounts();
    if (::mount("urnkeep-noproc", "/proc", "tmpfs", 0, "size=4k,mode=0555") != 0) {
        why_ = std::string("mount -t tmpfs over /proc failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    // This fails ok(), yet mounted_ stays true and the destructor still unmounts.
    if (::access("/proc/self/fd", F_OK) == 0) why_ = "/proc is still there";
}

HiddenProc::~HiddenProc() {
    // MNT_DETACH succeeds even while the mount is busy.
    if (mounted_) ::umount2("/proc", MNT_DETACH);
}

}  // namespace urnkeep::test

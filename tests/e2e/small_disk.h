// A small memory file system (tmpfs) mounted by a test over a directory of its node, and a
// filler file that takes all of its room but a chosen number of pages. Mounting needs root;
// the mount is made in a mount namespace of the test process's own where the kernel allows it,
// so that it goes away with the process whatever happens.
#pragma once

#include <cstddef>
#include <string>

namespace urnkeep::test {

class SmallDisk {
  public:
    static constexpr size_t PAGE = 4096;

    // Mounts a tmpfs of `bytes` over `dir` (which must exist). ok() tells whether it worked
    // and why() why not.
    SmallDisk(const std::string& dir, size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Fills the disk with a filler file until only `pages` pages are free.
    void fill_leaving(size_t pages);
    // Removes the filler: the disk has room again.
    void make_room();
    size_t free_bytes() const;

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

// True when the test runs as root (only root may mount the small disk).
bool running_as_root();

// Once per process: a mount namespace of the process's own, whose mounts do not reach the
// machine's and go away with the process.
void private_mounts();

}  // namespace urnkeep::test

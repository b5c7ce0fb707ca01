// What a watch on a directory knows of the names in it.
//
// Looking up whether a name exists in another spelling (12.msg for 12.MSG) costs one look-up
// for every spelling, each of them a search of the directory; in a netmail directory of
// thousands of messages that is most of the cost of writing a reply. A directory that has been
// looked in once is instead watched (inotify): its names are listed once, every change that is
// made to it afterwards, by any process on this machine, is applied to that list before the
// list is asked, and the list can then tell that a name is there in no spelling at all. It
// keeps one 64-bit hash for every name, not the names, so it may only say "perhaps" (and the
// caller then looks as before), never "no" for a name that is there.
#pragma once

#include <memory>
#include <string>

namespace urnkeep::platform {

class FileSystem;

// The watches of the kernel's file system (PosixFileSystem keeps one for its whole life, like
// the kernel's own caches); each directory is listed through `fs` when it is first watched.
class DirWatch {
  public:
    DirWatch();
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // True when `dir` (a host directory path ending in '/') is watched, or can be, and holds
    // no entry whose name equals `name` without regard to the case of a to z. False when such
    // an entry may exist, and whenever the directory cannot be watched: a file system of
    // another machine (whose changes no watch sees), no inotify, no more watches.
    bool known_absent(FileSystem& fs, const std::string& dir, const std::string& name);

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace urnkeep::platform

// A file or directory that the runs under test may not change, for as long as the value lives:
// immutable when the tests run as root (whom no permission stops), else without write
// permission. What such a run is refused, and with which reason, is what the tests look at.
#pragma once

#include <string>

namespace urnkeep::test {

class Unwritable {
  public:
    explicit Unwritable(std::string path);
    ~Unwritable() { undo(); }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    // False when the file system cannot make it so (no immutable flag there): skip the test.
    bool ok() const { return ok_; }
    // The system's text for what a write is refused with: "Operation not permitted" as root,
    // else "Permission denied".
    std::string reason() const;
    // Writable again.
    void undo();

  private:
    std::string path_;
    bool ok_ = false;
    bool immutable_ = false;
    unsigned mode_ = 0;
};

}  // namespace urnkeep::test

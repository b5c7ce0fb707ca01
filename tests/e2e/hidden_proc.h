// /proc hidden from the test process and every program it starts, for as long as a HiddenProc
// lives: an empty tmpfs is mounted over it in the process's own mount namespace. Without
// /proc a program cannot name a file it made without a name, and must write under a temporary
// name instead, as on a file system that cannot make such files. Mounting needs root.
#pragma once

#include <string>

namespace urnkeep::test {

class HiddenProc {
  public:
    HiddenProc();
    ~HiddenProc();
    HiddenProc(const HiddenProc&) = delete;
    HiddenProc& operator=(const HiddenProc&) = delete;

    bool ok() const { return mounted_ && why_.empty(); }

    // True in a build with AddressSanitizer, whose programs cannot start without /proc: only
    // the test process itself may then go on without it.
    static bool breaks_programs() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }
    const std::string& why() const {
        return why_;
    }

  private:
    bool mounted_ = false;
    std::string why_;
};

}  // namespace urnkeep::test

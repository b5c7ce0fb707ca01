// A process-wide service that tests replace (the file system, the clock, the serials): the one
// in use is the default unless another has been put in place, and `ScopedInstall` puts one in
// place for the life of a scope and the previous one back after it. That is how a test hands
// the system a disk in memory or a clock of its own without passing it through every call.
#pragma once

#include <utility>

namespace urnkeep::platform {

template <class T, class Default>
class Replaceable {
  public:
    T& get() {
        if (installed_) return *installed_;
        // Never destroyed: files that static objects hold open (the ledgers of the run's
        // configuration) are closed on it after the end of main.
        static Default* fallback = new Default;
        return *fallback;
    }
    // Puts `t` in place (nullptr: the default again); returns what was in place before.
    T* install(T* t) { return std::exchange(installed_, t); }

  private:
    T* installed_ = nullptr;
};

template <class T, T* (*Install)(T*)>
class ScopedInstall {
  public:
    explicit ScopedInstall(T& replacement) : previous_(Install(&replacement)) {}
    ~ScopedInstall() { Install(previous_); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

  private:
    T* previous_;
};

}  // namespace urnkeep::platform

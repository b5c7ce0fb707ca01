// Puts a replacement for a process-wide service (the file system, the clock, the serials) in
// place for the life of one scope, and the previous one back after it: how a test hands the
// system a disk in memory or a clock of its own without passing it through every call.
#pragma once

namespace urnkeep::platform {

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

// Where the current time comes from, as an interface that tests replace.
//
// The system's clock, stopped by URNKEEP_CLOCK as clock_now() is, unless a test has put a clock
// of its own in place. clock_now() asks `clock_source().now()`, and the environment variable is
// read by `SystemClock` alone.
#pragma once

#include <ctime>

#include "platform/replaceable.h"

namespace urnkeep::platform {

class ClockSource {
  public:
    virtual ~ClockSource() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::time_t now() = 0;
};

// The system's clock, or the moment that URNKEEP_CLOCK names when it is set.
class SystemClock : public ClockSource {
  public:
    std::time_t now() override;
};

// A clock that shows what it is set to and moves only when told.
class ManualClock : public ClockSource {
  public:
    explicit ManualClock(std::time_t t) : t_(t) {}
    std::time_t now() override { return t_; }
    void set(std::time_t t) { t_ = t; }
    void advance(std::time_t seconds) { t_ += seconds; }

  private:
    std::time_t t_;
};

ClockSource& clock_source();
// Puts `c` in place (nullptr: the system's clock again) and returns what was in place before.
ClockSource* install_clock_source(ClockSource* c);

using ScopedClockSource = ScopedInstall<ClockSource, install_clock_source>;

}  // namespace urnkeep::platform

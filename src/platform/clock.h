// The clock and time zone.
//
// A run reads the time from the clock it is given: the system's clock, or one that a test sets
// and moves by hand. Local time follows the TZ environment variable when it is set (a DOS TZ
// such as CET-1CEST is a valid POSIX one) and the system's zone when it is not.
#pragma once

#include <ctime>
#include <string>

namespace urnkeep::platform {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::time_t now() = 0;
};

// The system's clock. URNKEEP_CLOCK, when set to a number of seconds since 1970-01-01 00:00
// UTC, stops it at that moment: tests and demonstrations use it to get the same texts on every
// run.
class SystemClock : public Clock {
  public:
    std::time_t now() override;
};

// A clock that shows what it is set to and moves only when told.
class ManualClock : public Clock {
  public:
    explicit ManualClock(std::time_t t) : t_(t) {}
    std::time_t now() override { return t_; }
    void set(std::time_t t) { t_ = t; }
    void advance(std::time_t seconds) { t_ += seconds; }

  private:
    std::time_t t_;
};

std::tm local_time(std::time_t t);
std::tm utc_time(std::time_t t);

// "Www Mmm dd hh:mm:ss yyyy\n" in local time, English names, day of month zero-padded.
std::string clock_text(std::time_t t);
// "Jan" to "Dec" for tm_mon 0 to 11 (taken modulo 12).
const char* month_name(int tm_mon);

}  // namespace urnkeep::platform

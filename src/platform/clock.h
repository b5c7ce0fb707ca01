// The clock and time zone.
//
// Local time follows the TZ environment variable when it is set (a DOS TZ such as CET-1CEST is
// a valid POSIX one) and the system's zone when it is not. URNKEEP_CLOCK, when set to a number
// of seconds since 1970-01-01 00:00 UTC, stops the clock at that moment; tests and
// demonstrations use it to get the same texts on every run.
#pragma once

#include <ctime>
#include <string>

namespace urnkeep::platform {

// The clock in place (clock_source.h): the system's unless a test put another there.
std::time_t clock_now();
// The system's clock, or the moment URNKEEP_CLOCK names.
std::time_t system_clock_now();
// The clock the file system takes its times from, whatever URNKEEP_CLOCK says.
std::time_t file_clock_now();
std::tm local_time(std::time_t t);
std::tm utc_time(std::time_t t);

// "Www Mmm dd hh:mm:ss yyyy\n" in local time, English names, day of month zero-padded.
std::string clock_text(std::time_t t);
// "Jan" to "Dec" for tm_mon 0 to 11 (taken modulo 12).
const char* month_name(int tm_mon);

}  // namespace urnkeep::platform

// DOS packed file dates and times, and the broken-down local and UTC time they come from.
#pragma once

#include <cstdint>
#include <ctime>

namespace urnkeep::platform {

// A DOS file time: date word (bits 15-9 year - 1980, 8-5 month, 4-0 day) and time word
// (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2).
struct DosTime {
    uint16_t date = 0;
    uint16_t time = 0;
    // Date word then time word as one number, so that later moments compare greater.
    uint32_t packed() const { return (static_cast<uint32_t>(date) << 16) | time; }
};

// The DOS form of a moment, taken in local time.
DosTime dos_time_of(std::time_t t);

// The moment (in local time) that a DOS time stands for.
std::time_t time_of_dos(DosTime d);

}  // namespace urnkeep::platform

// The node's clock in a simulation: the scheduler's time line, from a start moment, with the
// steps a sysop or a time server makes. The steady seconds are the time line itself: a step of
// the clock does not move them.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "sim/scheduler.h"

namespace urnkeep::sim {

class SimClock : public platform::Clock {
  public:
    SimClock(Scheduler& s, std::time_t start)
        : s_(s), start_ms_(static_cast<int64_t>(start) * 1000) {}

    std::time_t now() override {
        int64_t ms = wall_ms();
        return static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    }
    double steady() override { return static_cast<double>(s_.now()) / 1000.0; }

    int64_t wall_ms() const { return start_ms_ + s_.now() + offset_ms_; }
    // Where the time line's 0 lies on the clock.
    void set_start(std::time_t start) { start_ms_ = static_cast<int64_t>(start) * 1000; }
    // Sets the clock forward (or, negative, back) by `ms`.
    void step(int64_t ms) { offset_ms_ += ms; }

  private:
    Scheduler& s_;
    int64_t start_ms_;
    int64_t offset_ms_ = 0;
};

}  // namespace urnkeep::sim

// The run's pseudo-random generator. It starts from the same state in every run and is never
// reseeded, so every run draws the same sequence (346, 130, 10982, ...).
#pragma once

#include <cstdint>

namespace urnkeep::platform {

struct Rng {
    uint32_t state = 1;
    // The next draw, 0 to 32767.
    int next() {
        state = state * 22695477u + 1u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
};

}  // namespace urnkeep::platform

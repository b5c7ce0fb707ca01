// Bytes that no one can guess: the kernel's random source (getrandom(2)), behind an interface
// of its own so that a test or a simulation can hand the program bytes it chose.
//
// What is drawn here must never repeat or follow from anything outside the kernel: it makes the
// codes that confirm ballots.
#pragma once

#include <cstddef>

#include "platform/file_system.h"

namespace urnkeep::platform {

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills all `n` bytes of `buf`, or fails with the system's reason and leaves nothing to
    // use: a caller never takes part of a draw.
    virtual Status fill(void* buf, size_t n) = 0;
};

// getrandom(2) from the kernel's pool, waiting (at boot only) until the pool is ready. A
// kernel without the call fails with ENOSYS: there is no weaker fallback.
class KernelRandom final : public RandomSource {
  public:
    Status fill(void* buf, size_t n) override;
};

}  // namespace urnkeep::platform

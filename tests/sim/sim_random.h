// The simulation's one source of chance: every choice of a seed's run (the workload, which actor
// goes next, the clock's steps, where a fault strikes) is drawn from it, in the order the run
// asks, so that the same seed makes the same run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace urnkeep::sim {

class SimRandom {
  public:
    explicit SimRandom(uint64_t seed)
        : state_(seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull) {}

    // splitmix64: small, fast, and every seed gives a sequence of its own.
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (0 for n 0).
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // lo .. hi, both included.
    int64_t range(int64_t lo, int64_t hi) {
        return hi <= lo ? lo : lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
    }
    // True with probability `p`.
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

  private:
    uint64_t state_;
};

}  // namespace urnkeep::sim

// The simulation of a node in the test run: a few hundred seeds, split into ranges that run side
// by side, every seed that ever failed, and the proof that a seed is one run.
#include "sim/simulation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/console_capture.h"

namespace urnkeep::sim {
namespace {

#ifdef URNKEEP_SIM_SEEDS_PER_RANGE
// The build may set its own count here, to make each range longer or shorter without touching the
// code.
constexpr uint64_t SEEDS_PER_RANGE = URNKEEP_SIM_SEEDS_PER_RANGE;
#else
constexpr uint64_t SEEDS_PER_RANGE = 50;
#endif
// With the default of 50 seeds a range, 14 ranges run seeds 1 to 700.
constexpr int RANGES = 14;

// Lists at most the first eight faults of a seed, so that one bad run cannot flood the report.
std::string broken(const SimResult& r) {
    std::string s = "seed " + std::to_string(r.seed) + " (" + r.summary + ")\n";
    for (size_t i = 0; i < r.faults.size() && i < 8; ++i) s += "    " + r.faults[i] + "\n";
    return s + "    again: " + reproduce_command(r.seed) + "\n";
}

class Seeds : public testing::TestWithParam<int> {};

TEST_P(Seeds, EveryPromiseHolds) {
    // Ranges neither overlap nor leave gaps: with 50 seeds each, parameter 0 runs 1 to 50 and
    // parameter 13 runs 651 to 700.
    const uint64_t first = 1 + static_cast<uint64_t>(GetParam()) * SEEDS_PER_RANGE;
    std::string failures;
    for (uint64_t seed = first; seed < first + SEEDS_PER_RANGE; ++seed) {
        SimResult r;
        {
            ConsoleCapture capture;
            r = simulate(seed);
        }
        if (!r.faults.empty()) failures += broken(r);
    }
    // Checked once after the loop, so a failing seed does not keep the later ones from running.
    EXPECT_TRUE(failures.empty()) << failures;
}

INSTANTIATE_TEST_SUITE_P(Simulation, Seeds, testing::Range(0, RANGES));

TEST(Simulation, EverySeedThatEverFailedHolds) {
    bool read = false;
    const std::vector<uint64_t> seeds = read_seed_file(URNKEEP_SEED_FILE, &read);
    // An unreadable file gives an empty list, and without this check the test would pass having
    // run nothing.
    ASSERT_TRUE(read) << URNKEEP_SEED_FILE;
    std::string failures;
    for (uint64_t seed : seeds) {
        SimResult r;
        {
            ConsoleCapture capture;
            r = simulate(seed);
        }
        if (!r.faults.empty()) failures += broken(r);
    }
    EXPECT_TRUE(failures.empty()) << failures;
}

TEST(Simulation, OneSeedIsOneRunByteForByte) {
    for (uint64_t seed : {3ull, 17ull, 29ull}) {
        ConsoleCapture capture;
        SimResult a = simulate(seed), b = simulate(seed);
        EXPECT_EQ(a.digest, b.digest) << "seed " << seed;
        EXPECT_EQ(a.faults, b.faults) << "seed " << seed;
        EXPECT_EQ(a.stats, b.stats) << "seed " << seed;
        // Guards against a digest that ignores the seed: seed 3 must differ from seed 1003.
        EXPECT_NE(a.digest, simulate(seed + 1000).digest) << "seed " << seed;
    }
}

}  // namespace
}  // namespace urnkeep::sim

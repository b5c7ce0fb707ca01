// A seeded simulation of a node: one or two robots, a tosser, message editors, voters of every
// kind, a clock that steps, and faults (kills, power failures, a full disk, I/O errors,
// strangers' files) on a disk kept in memory, all driven by one seed. The robot is the real
// program, run through its own driver, many times in this process. The same seed gives the
// same run, byte for byte (the digest tells).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace urnkeep::sim {

struct SimResult {
    uint64_t seed = 0;
    std::vector<std::string> faults;  // promises broken, first ones first
    uint64_t digest = 0;              // every call made and every file left, hashed
    std::string summary;              // what the seed chose, in a line
    std::string stats;                // what it saw happen, in a line
    std::string detail;               // with `detail`: the robots' logs and the node's files
};

SimResult simulate(uint64_t seed, bool detail = false);

// The one-line command that runs a seed again.
std::string reproduce_command(uint64_t seed);

// The seeds of a file of regression seeds, one a line with what it found after it; none when
// the file cannot be read (`read` false then).
std::vector<uint64_t> read_seed_file(const char* path, bool* read = nullptr);

}  // namespace urnkeep::sim

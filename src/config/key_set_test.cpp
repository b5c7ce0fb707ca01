#include "config/key_set.h"

#include <gtest/gtest.h>

#include <set>

namespace urnkeep {
namespace {

// Against std::set over keys that collide in their low bits, the all-ones key that marks
// empty slots, and enough keys to grow the table many times.
TEST(KeySet, AgreesWithAnOrderedSet) {
    KeySet keys;
    std::set<uint64_t> expected;
    auto add = [&](uint64_t k) { EXPECT_EQ(keys.insert(k), expected.insert(k).second) << k; };
    for (uint64_t i = 0; i < 20000; ++i) add(i << 48 | (i % 7) << 16);
    for (uint64_t i = 0; i < 20000; i += 3) add(i << 48 | (i % 7) << 16);  // again
    add(~uint64_t{0});
    add(~uint64_t{0});
    add(0);
    EXPECT_EQ(keys.size(), expected.size());
    for (uint64_t i = 0; i < 20000; ++i) {
        for (uint64_t probe : {i << 48 | (i % 7) << 16, i << 48 | ((i + 1) % 7) << 16})
            EXPECT_EQ(keys.contains(probe), expected.count(probe) == 1) << probe;
    }
    EXPECT_TRUE(keys.contains(~uint64_t{0}));
    EXPECT_FALSE(KeySet().contains(~uint64_t{0}));
    EXPECT_FALSE(KeySet().contains(0));
}

}  // namespace
}  // namespace urnkeep

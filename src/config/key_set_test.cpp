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

// A set sized for its keys before it is filled takes them without growing, in the same table
// that growing one key at a time ends with; sizing it for fewer keys than it holds never
// shrinks it, and it still takes more keys than it was sized for.
TEST(KeySet, ReservedTableTakesItsKeysWithoutGrowing) {
    for (size_t n : {0, 1, 32, 33, 1000, 4096, 100000}) {
        SCOPED_TRACE(n);
        KeySet grown;
        for (uint64_t i = 0; i < n; ++i) grown.insert(i * 0x10001);
        KeySet sized;
        sized.reserve(n);
        size_t bytes = sized.table_bytes();
        for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(sized.insert(i * 0x10001));
        EXPECT_EQ(sized.table_bytes(), bytes);
        EXPECT_EQ(bytes, grown.table_bytes());
        sized.reserve(n / 2);
        EXPECT_EQ(sized.table_bytes(), bytes);
        for (uint64_t i = 0; i < 2 * n + 1; ++i) EXPECT_EQ(sized.contains(i * 0x10001), i < n) << i;
        for (uint64_t i = n; i < 2 * n + 100; ++i) ASSERT_TRUE(sized.insert(i * 0x10001));
        EXPECT_EQ(sized.size(), 2 * n + 100);
        EXPECT_TRUE(sized.contains(0));
    }
}

}  // namespace
}  // namespace urnkeep

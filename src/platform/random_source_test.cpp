#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace urnkeep::platform {
namespace {

// A draw larger than one call of the kernel gives at once comes whole, and two draws of the
// kernel's pool are not the same bytes (a source that repeated itself, or left bytes as they
// were, would fail one of these with a chance too small to matter).
TEST(KernelRandom, FillsEveryByteAndNeverRepeats) {
    KernelRandom random;
    std::vector<uint8_t> a(4096, 0), b(4096, 0);
    ASSERT_TRUE(random.fill(a.data(), a.size()).ok());
    ASSERT_TRUE(random.fill(b.data(), b.size()).ok());
    EXPECT_NE(a, b);
    // Every byte value turns up in 4096 bytes; a source that filled only the first part of a
    // large draw would leave the zeros of the rest.
    std::set<uint8_t> seen(a.begin(), a.end());
    EXPECT_GT(seen.size(), 200u);
    EXPECT_NE(std::count(a.end() - 64, a.end(), 0), 64);

    std::set<std::array<uint8_t, 10>> codes;
    for (int i = 0; i < 1000; ++i) {
        std::array<uint8_t, 10> code{};
        ASSERT_TRUE(random.fill(code.data(), code.size()).ok());
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 1000u);
}

TEST(KernelRandom, AnEmptyDrawIsNoFailure) {
    KernelRandom random;
    EXPECT_TRUE(random.fill(nullptr, 0).ok());
}

}  // namespace
}  // namespace urnkeep::platform

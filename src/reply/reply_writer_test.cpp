#include "reply/reply_writer.h"

#include <gtest/gtest.h>

namespace urnkeep {
namespace {

// v = r + 1 as a signed 16-bit value; for v from 1 to 32767 the serial is the integer part of
// v * 4294967295 / 32767, and r = 32767 (v = -32768) gives 0xFFFDFFFD.
uint32_t expected_serial(int r) {
    if (r == 32767) return 0xFFFDFFFDu;
    return static_cast<uint32_t>((static_cast<uint64_t>(r) + 1) * 4294967295ull / 32767ull);
}

TEST(MsgidSerial, FollowsTheRunsRandomSequence) {
    reset_config();
    EXPECT_EQ(msgid_serial(), 347ull * 4294967295ull / 32767ull);
    EXPECT_EQ(msgid_serial(), 131ull * 4294967295ull / 32767ull);
    EXPECT_EQ(msgid_serial(), 10983ull * 4294967295ull / 32767ull);

    // Every draw, the two ends of the range included.
    reset_config();
    platform::Rng draws;
    bool saw_lowest = false, saw_highest = false;
    for (int i = 0; i < 400000; ++i) {
        int r = draws.next();
        saw_lowest |= r == 0;
        saw_highest |= r == 32767;
        uint32_t s = msgid_serial();
        ASSERT_EQ(s, expected_serial(r)) << "draw " << i << " r=" << r;
        ASSERT_GE(s, 0x20004u);
    }
    EXPECT_TRUE(saw_lowest);
    EXPECT_TRUE(saw_highest);
    reset_config();
}

}  // namespace
}  // namespace urnkeep

// Letter case as the program knows it: a to z and A to Z, nothing else.
#include "platform/letter_case.h"

#include <gtest/gtest.h>

namespace urnkeep {
namespace {

TEST(EqualNocase, ComparesWholeTextsWithLettersFolded) {
    EXPECT_TRUE(equal_nocase("elect1", "ELECT1"));
    EXPECT_TRUE(equal_nocase("", ""));
    EXPECT_FALSE(equal_nocase("ELECT1", "ELECT1X"));
    EXPECT_FALSE(equal_nocase("ELECT", "ELECT1"));
    // Only a to z fold: "[" (0x5B) and "{" (0x7B) stay apart although they differ by 0x20.
    EXPECT_FALSE(equal_nocase("[", "{"));
    EXPECT_FALSE(equal_nocase("\xc4", "\xe4"));
}

TEST(CaseConversion, ChangesOnlyLettersAToZ) {
    EXPECT_EQ(to_upper("elect1 {x}\xe4"), "ELECT1 {X}\xe4");
    EXPECT_EQ(to_lower("ELECT1 [X]\xc4"), "elect1 [x]\xc4");
}

TEST(StartsWithNocase, APrefixWithLettersFolded) {
    EXPECT_TRUE(starts_with_nocase("EndDef", "enddef"));
    EXPECT_TRUE(starts_with_nocase("URNKEEP robot", "urnkeep"));
    EXPECT_TRUE(starts_with_nocase("x", ""));
    EXPECT_FALSE(starts_with_nocase("urnkee", "urnkeep"));  // shorter than the prefix
    EXPECT_FALSE(starts_with_nocase("[nd", "{nd"));
}

}  // namespace
}  // namespace urnkeep

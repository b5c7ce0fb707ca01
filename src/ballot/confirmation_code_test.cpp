#include "ballot/confirmation_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace urnkeep {
namespace {

// Hands out the bytes it was given, or fails.
struct ScriptedRandom : platform::RandomSource {
    std::vector<uint8_t> bytes;
    int fail_with = 0;
    platform::Status fill(void* buf, size_t n) override {
        if (fail_with) return platform::Status{fail_with};
        std::memcpy(buf, bytes.data(), n);
        return {};
    }
};

ConfirmationCode code_of(std::vector<uint8_t> bytes) {
    ConfirmationCode c;
    std::copy(bytes.begin(), bytes.end(), c.bytes.begin());
    return c;
}

// The 80 bits are written five at a time, the first the highest, in Crockford's symbols.
TEST(ConfirmationCode, WrittenInCrockfordsSymbolsFiveBitsEach) {
    EXPECT_EQ(code_text(code_of({0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), "0000-0000-0000-0000");
    EXPECT_EQ(code_text(code_of({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
              "ZZZZ-ZZZZ-ZZZZ-ZZZZ");
    // 00001 00010 00011 ... : the values 1 to 16 in turn.
    ConfirmationCode counting =
        code_of({0x08, 0x86, 0x42, 0x98, 0xe8, 0x4a, 0x96, 0xc6, 0xb9, 0xf0});
    EXPECT_EQ(code_symbols(counting), "123456789ABCDEFG");
    // The symbols after H skip I, L, O and U.
    ConfirmationCode high = code_of({0x8c, 0xa7, 0x4a, 0xda, 0xf8, 0xce, 0xb7, 0xce, 0xfb, 0xff});
    EXPECT_EQ(code_symbols(high), "HJKMNPQRSTVWXYZZ");
}

// What a person may type for a code reads as that code; what is not a code reads as none.
TEST(ConfirmationCode, ReadBackForgivingWhatPeopleTypeWrong) {
    ConfirmationCode c = code_of({0x08, 0x86, 0x42, 0x98, 0xe8, 0x4a, 0x96, 0xc6, 0xb9, 0xf0});
    for (const char* typed :
         {"1234-5678-9ABC-DEFG", "123456789abcdefg", "1234 5678 9abc defg", "I234-5678-9ABC-DEFG",
          "l234-5678-9ABC-DEFG", " 1234-5678-9ABC-DEFG "}) {
        std::optional<ConfirmationCode> read = read_code(typed);
        ASSERT_TRUE(read) << typed;
        EXPECT_TRUE(same_code(*read, c)) << typed;
    }
    ASSERT_TRUE(read_code("OOOO-0000-oooo-0000"));
    EXPECT_EQ(code_symbols(*read_code("OOOO-0000-oooo-0000")), "0000000000000000");
    for (const char* not_a_code :
         {"", "1234-5678-9ABC-DEF", "1234-5678-9ABC-DEFGH", "1234-5678-9ABC-DEFU",
          "1234_5678_9ABC_DEFG", "1234-5678-9ABC-DE!G"})
        EXPECT_FALSE(read_code(not_a_code)) << not_a_code;
}

TEST(ConfirmationCode, EveryCodeReadsBackAsItself) {
    ScriptedRandom random;
    for (int seed = 0; seed < 256; ++seed) {
        random.bytes.clear();
        for (int i = 0; i < 10; ++i)
            random.bytes.push_back(static_cast<uint8_t>(seed * 37 + i * 101));
        platform::Result<ConfirmationCode> drawn = draw_code(random);
        ASSERT_TRUE(drawn.ok());
        EXPECT_EQ(drawn.value.bytes, code_of(random.bytes).bytes);
        std::optional<ConfirmationCode> back = read_code(code_text(drawn.value));
        ASSERT_TRUE(back);
        EXPECT_TRUE(same_code(*back, drawn.value));
        EXPECT_EQ(code_symbols(*back), code_symbols(drawn.value));
    }
}

// A random source that fails makes no code: no code is ever made up.
TEST(ConfirmationCode, NoCodeWhenTheRandomSourceFails) {
    ScriptedRandom random;
    random.fail_with = ENOSYS;
    platform::Result<ConfirmationCode> drawn = draw_code(random);
    EXPECT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.status.code, ENOSYS);
}

TEST(ConfirmationCode, SameCodeComparesEveryByte) {
    ConfirmationCode a = code_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_TRUE(same_code(a, a));
    for (size_t i = 0; i < CODE_BYTES; ++i) {
        ConfirmationCode b = a;
        b.bytes[i] ^= 0x10;
        EXPECT_FALSE(same_code(a, b)) << "byte " << i;
    }
}

// The code is found after the word that asks for it, in a text as voters write it: typed
// by hand, or in a reply that quotes the robot's message.
TEST(ConfirmationCode, FoundInTheTextOfAConfirmation) {
    const std::string code = "7KQ2-M9XD-4HTR-0WPA";
    ConfirmationCode want = *read_code(code);
    struct Case {
        std::string body;
        bool asked;
        bool found;
    };
    const std::vector<Case> cases = {
        {"%CONFIRM " + code + "\r", true, true},
        {"\x01MSGID: 2:280/2 1\r%confirm " + code + "\r---\r", true, true},
        {"%Confirm: 7kq2 m9xd 4htr 0wpa\r", true, true},
        {"thanks!\r\r JS> %CONFIRM " + code + "\r JS>\r", true, true},
        {"%CONFIRM " + code + " thank you\r", true, true},
        // Asked, but no readable code: a wrong code.
        {"%CONFIRM\r" + code + "\r", true, false},
        {"%CONFIRM 7KQ2-M9XD-4HTR\r", true, false},
        {"%CONFIRM " + code + "7\r", true, false},
        // Not asked at all.
        {"YES !secret\r", false, false},
        {"%CONFIRMED " + code + "\r", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        ConfirmationText t = find_confirmation(c.body);
        EXPECT_EQ(t.asked, c.asked) << c.body;
        ASSERT_EQ(t.code.has_value(), c.found) << c.body;
        if (c.found) {
            EXPECT_TRUE(same_code(*t.code, want)) << c.body;
        }
    }
}

// One guess per message: of several codes, only the first that can be read counts.
TEST(ConfirmationCode, OnlyTheFirstReadableCodeOfAMessageCounts) {
    ConfirmationText t = find_confirmation(
        "%CONFIRM nonsense\r%CONFIRM 0000-0000-0000-0000\r%CONFIRM 7KQ2-M9XD-4HTR-0WPA\r");
    ASSERT_TRUE(t.code);
    EXPECT_EQ(code_symbols(*t.code), "0000000000000000");
}

}  // namespace
}  // namespace urnkeep

/*
 * Tables of short texts fix where each cursor function stops and what copy_word returns. The cases
 * that matter most are those where the functions differ, at CR and 0x01.
 */
#include "config/text_scan.h"

#include <gtest/gtest.h>

namespace urnkeep {
namespace {

TEST(SkipBlanks, StopsAtEndOfLineButNotAtCarriageReturn) {
    // In "  \r\n" the cursor stops at offset 2 and the answer is true, because a CR counts as more
    // text on the line.
    struct Case {
        const char* text;
        bool more;      // the answer
        size_t offset;  // where the cursor stands afterwards
    } cases[] = {
        {"  \t \n", false, 4}, {"   ", false, 3},   {"", false, 0},
        {"  \r\n", true, 2},   {"\tword", true, 1}, {"x", true, 0},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(skip_blanks(p), c.more) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.offset) << '"' << c.text << '"';
    }
}

TEST(SkipWord, StopsAtBlanksAndEndOfLineOnly) {
    // The literals with 0x01 are split in two because a hex escape takes in all hex digits that
    // follow: "\x01CD" would be read as one number.
    struct Case {
        const char* text;
        size_t offset;
    } cases[] = {
        {"WORD rest", 4},
        {"WORD\trest", 4},
        {"WORD\nrest", 4},
        {"WORD", 4},
        // CR and 0x01 are no stops for skip_word, although copy_word ends a word there.
        {"AB\rCD E", 5},
        {"AB\x01"
         "CD E",
         5},
        {" lead", 0},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        skip_word(p);
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.offset) << '"' << c.text << '"';
    }
}

TEST(CopyWord, TakesTheWordAfterBlanksUpToAnyDelimiter) {
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"  ELECT1 rest", "ELECT1"},
        {"\tC:\\FIDO\\NETMAIL\\\n", "C:\\FIDO\\NETMAIL\\"},
        {"YES\r\n", "YES"},
        {"a\x01"
         "b",
         "a"},
        {"   \n", ""},
        {"\x01MSGID: 2:280/1 1234abcd", ""},  // a kludge line begins with a delimiter
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_word(c.text), c.word) << '"' << c.text << '"';
}

// copy_word takes its pointer by value, unlike the two skip functions, so a caller must move its
// own cursor on.
TEST(CopyWord, LeavesTheCallersCursorAlone) {
    const char* text = "  word";
    const char* p = text;
    EXPECT_EQ(copy_word(p), "word");
    EXPECT_EQ(p, text);
}

}  // namespace
}  // namespace urnkeep

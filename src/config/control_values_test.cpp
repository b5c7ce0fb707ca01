// The values of the control file's keywords, read from a line's text.
#include "config/control_values.h"

#include <gtest/gtest.h>

namespace urnkeep {
namespace {

TEST(ReadDate, YearMonthDayBetweenSeparators) {
    struct Case {
        const char* line;
        CalendarDate want;
    } cases[] = {
        {"FROM 1993.03.01", {1993, 3, 1}},
        {"FROM 1993-3-1", {1993, 3, 1}},
        {"FROM 1993/03/01", {1993, 3, 1}},
        {"FROM 1993 3 1", {1993, 3, 1}},
        {"F\t1993..3//1 extra", {1993, 3, 1}},  // runs of separators count as one
        {"FROM 93.3.1", {93, 3, 1}},            // the year must be written in full
        {"FROM 1993.02.30", {1993, 2, 30}},     // not checked
        {"FROM 1993.3", {1993, 3, 0}},
        {"FROM", {0, 0, 0}},
        {"FROM x.y.z", {0, 0, 0}},
        {"FROM +1993.3x.1", {1993, 3, 1}},
        {"FROM 99999.1.1", {-31073, 1, 1}},
    };
    for (const Case& c : cases) {
        CalendarDate d{7, 7, 7};
        read_date(c.line, d);
        EXPECT_EQ(d, c.want) << c.line;
    }
}

TEST(ReadAttributeLetters, EachLetterItsBit) {
    struct Case {
        const char* line;
        uint16_t attr;
        bool direct;
    } cases[] = {
        {"STATUS PK", 0x0181, false},  {"STATUS P K", 0x0181, false}, {"STATUS p,k", 0x0181, false},
        {"STATUS D", 0x0100, true},    {"STATUS CSH", 0x030a, false}, {"STATUS", 0x0100, false},
        {"STATUS XYZ", 0x0100, false},
    };
    for (const Case& c : cases) {
        uint16_t word = ATTR_LOCAL;
        uint16_t flags = 0;
        read_attribute_letters(c.line, word, flags);
        EXPECT_EQ(word, c.attr) << c.line;
        EXPECT_EQ((flags & FLAG_DIRECT) != 0, c.direct) << c.line;
    }
}

// Every path the sysop is shown is a Linux path: a directory is kept in its slash form, with
// one slash at its end.
TEST(DirectoryText, SlashFormEndingInOneSlash) {
    EXPECT_EQ(directory_text("c:\\votes"), "/votes/");
    EXPECT_EQ(directory_text("c:\\votes\\"), "/votes/");
    EXPECT_EQ(directory_text("FIDO\\NETMAIL"), "FIDO/NETMAIL/");
    EXPECT_EQ(directory_text(""), "/");
    EXPECT_EQ(directory_text("/srv/fido/"), "/srv/fido/");
    EXPECT_EQ(directory_text("/srv/fido"), "/srv/fido/");
}

}  // namespace
}  // namespace urnkeep

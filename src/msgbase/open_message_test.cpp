/*
 * Takes real files through opening, reading the start and reading the rest, in that order, and
 * checks which step turns away a short or absent one.
 */
#include "msgbase/open_message.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// Any length of file reads back whole: around the size of the first read and far beyond it.
TEST(OpenMessage, ReadsEveryLengthWhole) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    // At 16384 the first read fills its buffer, so `complete` waits for one more read that gets
    // nothing; 100000 takes further reads of 16384, 32768 and 65536, the last cut short.
    for (size_t size : {190, 191, 16383, 16384, 16385, 32768, 100000}) {
        std::string bytes(size, '\0');
        // 23 does not divide 16384, so a block read from the wrong offset shows.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
        dir.write("1.MSG", bytes);
        OpenMessage m;
        ASSERT_TRUE(open_message(posix, dir.path() + "/1.MSG", m).ok()) << size;
        ASSERT_TRUE(read_message_start(m)) << size;
        EXPECT_EQ(m.bytes, bytes.substr(0, std::min<size_t>(size, 16384))) << size;
        read_message_rest(m);
        EXPECT_TRUE(m.complete) << size;
        EXPECT_EQ(m.bytes, bytes) << size;
    }
}

TEST(OpenMessage, ShorterThanAHeaderIsNoMessage) {
    platform::PosixFileSystem posix;
    test::TempDir dir;
    // One byte under the smallest size accepted above; opening does not check the length.
    dir.write("1.MSG", std::string(189, 'x'));
    OpenMessage m;
    ASSERT_TRUE(open_message(posix, dir.path() + "/1.MSG", m).ok());
    EXPECT_FALSE(read_message_start(m));
    EXPECT_FALSE(open_message(posix, dir.path() + "/2.MSG", m).ok());
}

}  // namespace
}  // namespace urnkeep

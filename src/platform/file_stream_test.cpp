// The stream on the disk in memory: its own buffer against the file's bytes, at the buffer's
// edges too, and its failures with their reasons.
#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/memory_file_system.h"

namespace urnkeep::platform {
namespace {

class StreamInMemory : public ::testing::Test {
  protected:
    void SetUp() override { disk.make_dir("/d"); }
    ManualClock clock{726242587};
    MemoryFileSystem disk{clock};
};

TEST_F(StreamInMemory, LinesAcrossTheBufferEdgesComeWhole) {
    // Lines of every length around the buffer's size, so that line ends, CR LF pairs and a
    // Ctrl-Z fall on each side of every edge.
    std::string bytes, text;
    std::vector<std::string> want;
    for (size_t n : {0, 1, 16381, 16382, 16383, 16384, 16385, 40000, 3}) {
        std::string line(n, static_cast<char>('a' + n % 26));
        bytes += line + "\r\n";
        want.push_back(line);
    }
    disk.put_file("/d/long.txt", bytes + "\x1a" + "after the end\r\n");
    FileStream in;
    ASSERT_TRUE(in.open(disk, "/d/long.txt", OpenMode::READ, true).ok());
    std::string line;
    std::vector<std::string> got;
    while (in.read_line(line)) got.push_back(line);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(in.at_end());

    // Binary, the same bytes come back as they are, by read_rest and by read_bytes.
    ASSERT_TRUE(in.open(disk, "/d/long.txt", OpenMode::READ, false).ok());
    char head[5];
    ASSERT_EQ(in.read_bytes(head, 5), 5u);
    EXPECT_EQ(std::string(head, 5), bytes.substr(0, 5));
    EXPECT_EQ(in.read_rest(), bytes.substr(5) + "\x1a" + "after the end\r\n");
}

TEST_F(StreamInMemory, WritesGoOutInOrderWithTheirLineEnds) {
    FileStream out;
    ASSERT_TRUE(out.open(disk, "/d/out.pkt", OpenMode::CREATE, false).ok());
    out.write_bytes("HEAD", 4);
    out.set_text(true);
    std::string big(20000, 'x');
    out.write("one\n" + big + "\ntwo");
    out.put('\n');
    out.set_text(false);
    out.write_bytes("\0\0", 2);
    EXPECT_EQ(out.size(), static_cast<long>(4 + 5 + big.size() + 2 + 5 + 2));
    ASSERT_TRUE(out.close().ok());
    EXPECT_EQ(disk.file("/d/out.pkt"),
              "HEAD" + std::string("one\r\n") + big + "\r\ntwo\r\n" + std::string(2, '\0'));
}

TEST_F(StreamInMemory, ReadThenWriteInPlaceLandsWhereTheReaderIs) {
    disk.put_file("/d/m.msg", "0123456789");
    FileStream f;
    ASSERT_TRUE(f.open(disk, "/d/m.msg", OpenMode::UPDATE, false).ok());
    char two[2];
    ASSERT_EQ(f.read_bytes(two, 2), 2u);  // the stream has read ahead to the end
    f.write_bytes("ab", 2);
    char at[3];
    EXPECT_EQ(f.read_at(0, at, 3), 3u);        // unflushed: not in the file yet
    EXPECT_TRUE(f.write_at(8, "YZ", 2).ok());  // flushes what was written first
    ASSERT_TRUE(f.close().ok());
    EXPECT_EQ(disk.file("/d/m.msg"), "01ab4567YZ");
}

TEST_F(StreamInMemory, AFailedWriteIsRememberedWithItsReasonAndTakenBack) {
    disk.put_file("/d/ledger.vot", "YES a 2:280/1.0 pw\r\n");
    FileStream f;
    ASSERT_TRUE(f.open(disk, "/d/ledger.vot", OpenMode::APPEND, true).ok());
    disk.add_fault({.ops = MemoryFileSystem::WRITE, .error = ENOSPC, .written = 4});
    f.write("NO b 2:280/2.0 pw\n");  // buffered: the failure comes with the flush
    EXPECT_FALSE(f.sync().ok());
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.status().code, ENOSPC);
    EXPECT_EQ(disk.file("/d/ledger.vot"), "YES a 2:280/1.0 pw\r\nNO b");
    ASSERT_TRUE(f.truncate(20).ok());
    EXPECT_FALSE(f.failed());
    f.write("NO c 2:280/3.0 pw\n");
    EXPECT_TRUE(f.close().ok());
    EXPECT_EQ(disk.file("/d/ledger.vot"), "YES a 2:280/1.0 pw\r\nNO c 2:280/3.0 pw\r\n");

    // A failure the stream meets when it opens, or when it closes, carries its reason too, and
    // the path it was opened with.
    EXPECT_FALSE(f.open(disk, "/d/none.txt", OpenMode::READ, true).ok());
    EXPECT_EQ(f.status().code, ENOENT);
    EXPECT_EQ(f.status().message(), "/d/none.txt: No such file or directory");
    ASSERT_TRUE(f.open(disk, "/d/new.txt", OpenMode::WRITE, true).ok());
    disk.add_fault({.ops = MemoryFileSystem::WRITE, .error = EIO});
    f.write("lost\n");
    EXPECT_FALSE(f.close().ok());
    EXPECT_EQ(f.status().code, EIO);
    EXPECT_EQ(f.status().context, "/d/new.txt");
}

// Writing after reading moves the file back to where the reader is; when that move fails, the
// write would land where the read-ahead left off: it fails instead, with its reason.
TEST_F(StreamInMemory, AWriteAfterReadingFailsWhenTheFileCannotBeMovedBack) {
    disk.put_file("/d/1.MSG", std::string(100, 'a'));
    FileStream f;
    ASSERT_TRUE(f.open(disk, "/d/1.MSG", OpenMode::UPDATE, false).ok());
    EXPECT_EQ(f.get(), 'a');  // the buffer holds the rest of the file
    disk.add_fault({.ops = MemoryFileSystem::SEEK, .error = EIO});
    f.write("B");
    EXPECT_FALSE(f.close().ok());
    EXPECT_EQ(f.status().message(), "/d/1.MSG: Input/output error");
    EXPECT_EQ(disk.file("/d/1.MSG"), std::string(100, 'a'));
}

TEST_F(StreamInMemory, OnlyRegularFilesOpen) {
    disk.make_dir("/d/sub");
    disk.make_fifo("/d/fifo");
    disk.put_file("/d/target", "secret");
    disk.make_symlink("/d/link", "/d/target");
    FileStream f;
    EXPECT_FALSE(f.open(disk, "/d/sub", OpenMode::READ, false).ok());
    EXPECT_EQ(f.status().code, EISDIR);
    EXPECT_FALSE(f.open(disk, "/d/fifo", OpenMode::READ, false).ok());
    EXPECT_EQ(f.status().code, ENXIO);
    EXPECT_EQ(disk.blocking_opens(), 0);
    EXPECT_FALSE(f.open(disk, "/d/link", OpenMode::WRITE, false).ok());
    EXPECT_EQ(f.status().code, ELOOP);
    EXPECT_EQ(disk.file("/d/target"), "secret");
    EXPECT_TRUE(f.open(disk, "/d/link", OpenMode::READ, false).ok());  // a reader may follow a link
    EXPECT_EQ(disk.open_files(), 1);
    (void)f.close();
    EXPECT_EQ(disk.open_files(), 0);
}

}  // namespace
}  // namespace urnkeep::platform

// The file-system interface on the real kernel and on the disk in memory: the same calls must
// give the same answers, errno values included, since tests on the one stand for the other.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/memory_file_system.h"
#include "platform/posix_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace urnkeep::platform {
namespace {

using std::chrono::milliseconds;

// A file system with an empty directory `root` to work in, and the few things that the
// interface does not make (directories, links, FIFOs).
struct Disk {
    virtual ~Disk() = default;
    virtual FileSystem& fs() = 0;
    virtual std::string root() = 0;
    virtual void mkdir(const std::string& path) = 0;
    virtual void symlink(const std::string& path, const std::string& target) = 0;
    virtual void mkfifo(const std::string& path) = 0;
};

struct PosixDisk : Disk {
    PosixFileSystem posix;
    test::TempDir dir;
    FileSystem& fs() override { return posix; }
    std::string root() override { return dir.path(); }
    void mkdir(const std::string& p) override { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }
    void symlink(const std::string& p, const std::string& t) override {
        ASSERT_EQ(::symlink(t.c_str(), p.c_str()), 0) << p;
    }
    void mkfifo(const std::string& p) override { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p; }
};

struct MemoryDisk : Disk {
    SystemClock clock;
    MemoryFileSystem memory{clock};
    MemoryDisk() { memory.make_dir("/node"); }
    FileSystem& fs() override { return memory; }
    std::string root() override { return "/node"; }
    void mkdir(const std::string& p) override { memory.make_dir(p); }
    void symlink(const std::string& p, const std::string& t) override { memory.make_symlink(p, t); }
    void mkfifo(const std::string& p) override { memory.make_fifo(p); }
};

class BothDisks : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            disk = std::make_unique<MemoryDisk>();
        } else {
            disk = std::make_unique<PosixDisk>();
        }
    }
    FileSystem& f() { return disk->fs(); }
    std::string at(const std::string& name) { return disk->root() + "/" + name; }

    // Writes a whole file through the interface.
    void put(const std::string& name, const std::string& bytes) {
        Result<FileHandle> h = open_file(f(), at(name), WRITE_NEW_OR_EMPTY);
        ASSERT_TRUE(h.ok()) << name << ": " << h.status.text();
        ASSERT_TRUE(f().write(h.value.fd(), bytes.data(), bytes.size()).ok());
        ASSERT_TRUE(h.value.close().ok());
    }
    // The whole file as read through the interface, or the errno value of the open.
    std::string get(const std::string& name) {
        Result<FileHandle> h = open_file(f(), at(name), READ_ONLY);
        if (!h.ok()) return "errno " + std::to_string(h.status.code);
        std::string out;
        char buf[7];  // small, so that reads continue where the last one ended
        for (;;) {
            Result<size_t> r = f().read(h.value.fd(), buf, sizeof buf);
            EXPECT_TRUE(r.ok());
            if (r.value == 0) break;
            out.append(buf, r.value);
        }
        return out;
    }
    int open_code(const std::string& path, const OpenFlags& flags) {
        Result<FileHandle> h = open_file(f(), path, flags);
        return h.status.code;
    }

    std::unique_ptr<Disk> disk;
};

TEST_P(BothDisks, OpenModesAsTheirFlagsSay) {
    put("a", "first");
    // "w" empties, "a" writes at the end whatever the position, "r+" writes in place.
    {
        Result<FileHandle> h = open_file(f(), at("a"), APPEND_OR_CREATE);
        ASSERT_TRUE(h.ok());
        ASSERT_TRUE(f().seek(h.value.fd(), 0).ok());
        ASSERT_TRUE(f().write(h.value.fd(), "+more", 5).ok());
    }
    EXPECT_EQ(get("a"), "first+more");
    {
        Result<FileHandle> h = open_file(f(), at("a"), UPDATE_IN_PLACE);
        ASSERT_TRUE(h.ok());
        ASSERT_TRUE(f().write(h.value.fd(), "F", 1).ok());
        // pread and pwrite leave the position alone: the next write follows the "F".
        char c = 0;
        ASSERT_EQ(f().pread(h.value.fd(), &c, 1, 9).value, 1u);
        EXPECT_EQ(c, 'e');
        ASSERT_TRUE(f().pwrite(h.value.fd(), "!", 1, 9).ok());
        ASSERT_TRUE(f().write(h.value.fd(), "I", 1).ok());
        // A read past the end gives nothing, and is no failure.
        Result<size_t> past = f().pread(h.value.fd(), &c, 1, 100);
        EXPECT_TRUE(past.ok());
        EXPECT_EQ(past.value, 0u);
        Result<FileInfo> info = f().fstat(h.value.fd());
        ASSERT_TRUE(info.ok());
        EXPECT_TRUE(info.value.regular());
        EXPECT_EQ(info.value.size, 10);
        EXPECT_EQ(info.value.links, 1u);
        ASSERT_TRUE(f().truncate(h.value.fd(), 5).ok());
    }
    EXPECT_EQ(get("a"), "FIrst");
    put("a", "w");
    EXPECT_EQ(get("a"), "w");

    // Opening for reading creates nothing; writing to a file open for reading fails.
    EXPECT_EQ(open_code(at("missing"), READ_ONLY), ENOENT);
    EXPECT_EQ(open_code(at("missing"), UPDATE_IN_PLACE), ENOENT);
    EXPECT_EQ(open_code(at("nodir/x"), WRITE_NEW_OR_EMPTY), ENOENT);
    Result<FileHandle> r = open_file(f(), at("a"), READ_ONLY);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(f().write(r.value.fd(), "x", 1).status.code, EBADF);
}

TEST_P(BothDisks, ExclusiveCreateAndLinksNeverReplaceOrFollow) {
    put("taken", "keep");
    disk->symlink(at("link"), at("taken"));
    disk->symlink(at("dangling"), at("target"));
    disk->mkdir(at("dir"));
    struct Case {
        const char* name;
        OpenFlags flags;
        int code;
    };
    OpenFlags nofollow_write = WRITE_NEW_OR_EMPTY;
    nofollow_write.no_follow = true;
    OpenFlags nofollow_read = READ_ONLY;
    nofollow_read.no_follow = true;
    for (const Case& c : std::vector<Case>{
             {"taken", CREATE_EXCLUSIVE, EEXIST},
             {"link", CREATE_EXCLUSIVE, EEXIST},      // the link itself is what exists
             {"dangling", CREATE_EXCLUSIVE, EEXIST},  // its target is not created
             {"link", nofollow_write, ELOOP},
             {"link", nofollow_read, ELOOP},
             {"dangling", nofollow_write, ELOOP},
             {"dir", WRITE_NEW_OR_EMPTY, EISDIR},
             {"link", READ_ONLY, 0},  // followed when asked to
         }) {
        EXPECT_EQ(open_code(at(c.name), c.flags), c.code) << c.name;
    }
    EXPECT_EQ(get("taken"), "keep");
    EXPECT_EQ(get("target"), "errno " + std::to_string(ENOENT));
    // Without no_follow a created file goes where a dangling link points.
    put("dangling", "through");
    EXPECT_EQ(get("target"), "through");
}

TEST_P(BothDisks, StatListRenameRemove) {
    put("a", "A");
    put("b", "B");
    disk->symlink(at("l"), "a");  // relative: from the link's own directory
    disk->mkdir(at("sub"));

    Result<FileInfo> link = f().stat(at("l"), false);
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link.value.kind, FileKind::SYMLINK);
    Result<FileInfo> target = f().stat(at("l"), true);
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(target.value.kind, FileKind::REGULAR);
    EXPECT_EQ(target.value.size, 1);
    EXPECT_EQ(f().stat(at("sub"), true).value.kind, FileKind::DIRECTORY);
    EXPECT_EQ(f().stat(at("none"), false).status.code, ENOENT);
    EXPECT_EQ(f().stat(at("a/x"), false).status.code, ENOTDIR);
    EXPECT_TRUE(exists(f(), at("l")));
    EXPECT_FALSE(exists(f(), at("none")));

    ASSERT_TRUE(f().set_mtime(at("a"), 726242587, true).ok());
    EXPECT_EQ(f().stat(at("a"), true).value.mtime, 726242587);
    ASSERT_TRUE(f().set_mtime(at("l"), 726242000, false).ok());  // the link, not its target
    EXPECT_EQ(f().stat(at("a"), true).value.mtime, 726242587);

    EXPECT_EQ(f().rename(at("a"), at("b"), RenameMode::NO_REPLACE).code, EEXIST);
    EXPECT_EQ(get("b"), "B");
    EXPECT_EQ(f().rename(at("none"), at("c"), RenameMode::NO_REPLACE).code, ENOENT);
    ASSERT_TRUE(f().rename(at("a"), at("sub/a"), RenameMode::NO_REPLACE).ok());
    ASSERT_TRUE(f().rename(at("sub/a"), at("b"), RenameMode::REPLACE).ok());
    EXPECT_EQ(get("b"), "A");
    EXPECT_EQ(f().rename(at("b"), at("sub"), RenameMode::REPLACE).code, EISDIR);
    // An exchange needs both names, and swaps what they lead to.
    put("c", "C");
    ASSERT_TRUE(f().rename(at("c"), at("b"), RenameMode::EXCHANGE).ok());
    EXPECT_EQ(get("b"), "C");
    EXPECT_EQ(get("c"), "A");
    EXPECT_EQ(f().rename(at("c"), at("none"), RenameMode::EXCHANGE).code, ENOENT);
    EXPECT_EQ(get("c"), "A");
    ASSERT_TRUE(f().remove(at("c")).ok());

    EXPECT_EQ(f().remove(at("none")).code, ENOENT);
    EXPECT_EQ(f().remove(at("sub")).code, EISDIR);
    ASSERT_TRUE(f().remove(at("l")).ok());  // the link goes, not what it points to
    Result<std::vector<std::string>> names = f().list_dir(disk->root());
    ASSERT_TRUE(names.ok());
    std::sort(names.value.begin(), names.value.end());
    EXPECT_EQ(names.value, (std::vector<std::string>{"b", "sub"}));
    EXPECT_EQ(f().list_dir(at("b")).status.code, ENOTDIR);
    EXPECT_EQ(f().list_dir(at("none")).status.code, ENOENT);
    // Only regular files: no directory, no link (not even to a regular file), no FIFO.
    disk->symlink(at("to_b"), at("b"));
    disk->mkfifo(at("pipe"));
    Result<std::vector<std::string>> regular = f().list_regular_files(disk->root());
    ASSERT_TRUE(regular.ok());
    EXPECT_EQ(regular.value, (std::vector<std::string>{"b"}));
    EXPECT_EQ(f().list_regular_files(at("none")).status.code, ENOENT);
    // With times: the same files, each with the inode and the time that stat gives.
    ASSERT_TRUE(f().set_mtime(at("b"), 726242000, true).ok());
    Result<std::vector<ListedFile>> timed = f().list_regular_files_with_times(disk->root());
    ASSERT_TRUE(timed.ok());
    ASSERT_EQ(timed.value.size(), 1u);
    EXPECT_EQ(timed.value[0].name, "b");
    EXPECT_TRUE(timed.value[0].described);
    EXPECT_EQ(timed.value[0].mtime, 726242000);
    EXPECT_EQ(timed.value[0].inode, f().stat(at("b"), false).value.inode);
    EXPECT_EQ(f().list_regular_files_with_times(at("none")).status.code, ENOENT);
    EXPECT_EQ(f().list_regular_files_with_times(at("b")).status.code, ENOTDIR);
    ASSERT_TRUE(f().remove(at("to_b")).ok());
    ASSERT_TRUE(f().remove(at("pipe")).ok());
    EXPECT_TRUE(f().sync_dir(disk->root()).ok());
    EXPECT_EQ(f().sync_dir(at("none")).code, ENOENT);
}

TEST_P(BothDisks, FifoIsOpenedWithoutWaitingAndToldApart) {
    disk->mkfifo(at("fifo"));
    OpenFlags read_nb = READ_ONLY;
    read_nb.non_blocking = true;
    OpenFlags write_nb = WRITE_NEW_OR_EMPTY;
    write_nb.non_blocking = true;
    // No reader there: a non-blocking open for writing fails at once.
    EXPECT_EQ(open_code(at("fifo"), write_nb), ENXIO);
    Result<FileHandle> h = open_file(f(), at("fifo"), read_nb);
    ASSERT_TRUE(h.ok()) << h.status.text();
    Result<FileInfo> info = f().fstat(h.value.fd());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value.kind, FileKind::FIFO);
    EXPECT_FALSE(info.value.regular());
    char c;
    Result<size_t> none = f().read(h.value.fd(), &c, 1);  // no writer: at its end
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.value, 0u);
    EXPECT_EQ(open_code(at("fifo"), write_nb), 0);
}

TEST_P(BothDisks, LockHeldThroughAnotherOpenIsRefusedUntilLetGo) {
    put("lock", "");
    Result<FileHandle> first = open_file(f(), at("lock"), READ_ONLY);
    Result<FileHandle> second = open_file(f(), at("lock"), READ_ONLY);
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(f().lock(first.value.fd(), LockKind::EXCLUSIVE, milliseconds(0)).ok());
    EXPECT_EQ(f().lock(second.value.fd(), LockKind::SHARED, milliseconds(0)).code, EWOULDBLOCK);
    // A bounded wait for a lock that is never let go ends with the same answer.
    EXPECT_EQ(f().lock(second.value.fd(), LockKind::EXCLUSIVE, milliseconds(120)).code,
              EWOULDBLOCK);
    ASSERT_TRUE(f().unlock(first.value.fd()).ok());
    ASSERT_TRUE(f().lock(second.value.fd(), LockKind::SHARED, milliseconds(0)).ok());
    ASSERT_TRUE(f().lock(first.value.fd(), LockKind::SHARED, milliseconds(0)).ok());
    EXPECT_EQ(f().lock(first.value.fd(), LockKind::EXCLUSIVE, milliseconds(0)).code, EWOULDBLOCK);
    // Closing lets go.
    (void)second.value.close();
    EXPECT_TRUE(f().lock(first.value.fd(), LockKind::EXCLUSIVE, milliseconds(0)).ok());
}

TEST_P(BothDisks, ClosedDescriptorIsRefused) {
    put("a", "A");
    Result<Fd> fd = f().open(at("a"), READ_ONLY);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(f().close(fd.value).ok());
    char c;
    EXPECT_EQ(f().read(fd.value, &c, 1).status.code, EBADF);
    EXPECT_EQ(f().close(fd.value).code, EBADF);
}

INSTANTIATE_TEST_SUITE_P(FileSystem, BothDisks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Memory" : "Posix";
                         });

TEST(FileSystemErrors, CarryTheSystemsText) {
    EXPECT_EQ(Status{ENOSPC}.text(), "No space left on device");
    EXPECT_EQ(Status{EACCES}.text(), "Permission denied");
    PosixFileSystem posix;
    EXPECT_EQ(posix.open("/nonexistent-dir/x", READ_ONLY).status.text(),
              "No such file or directory");
}

}  // namespace
}  // namespace urnkeep::platform

/*
 * Builds message listings from wildcard patterns over a scratch directory and checks the order of
 * the names, the prefix put before them and what each entry carries. The fixture puts three
 * matching files beside a text file and a directory named like a message, so a count of 3 shows
 * that both were left out. Reading a listing uses it up: next_msg_path steps through it and
 * last_listed tells the entry handed out last, which is why counts and prefixes are checked
 * without drawing paths.
 */
#include "msgbase/msg_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// Runs a test from another current directory and goes back afterwards.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& dir) : old_(platform::current_dir(posix_)) {
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { EXPECT_EQ(::chdir(old_.c_str()), 0); }

  private:
    // Must stay declared before old_: members are initialised in declaration order, and old_ is
    // filled by a call that uses posix_.
    platform::PosixFileSystem posix_;
    std::string old_;
};

// Drains the list, so a second call on the same list would give an empty vector.
std::vector<std::string> all_paths(MsgList& list) {
    std::vector<std::string> out;
    while (const std::string* p = next_msg_path(list)) out.push_back(*p);
    return out;
}

class MsgListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("mail");
        // The numeric order 3, 7, 12 differs from the order of creation and from text order (12,
        // 3, 7), so a test that sees it knows the names were sorted by number.
        for (const char* n : {"3.MSG", "12.MSG", "7.msg"}) dir.write(std::string("mail/") + n, "x");
        dir.write("mail/notes.txt", "x");
        // Matches the pattern and would be the highest number; if directories counted, the total
        // would be 4.
        dir.mkdir("mail/99.MSG");
    }
    test::TempDir dir;
    platform::SystemEnv sys;
};

TEST_F(MsgListTest, AbsolutePatternWithDrive) {
    std::string mail = dir.path() + "\\mail\\";
    std::optional<MsgList> list = build_msg_list(sys.env, "D:" + mail + "*.MSG");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dir_prefix, "D:" + mail);
    EXPECT_EQ(msg_list_count(*list), 3);
    ASSERT_NE(msg_list_highest(*list), nullptr);
    EXPECT_EQ(*msg_list_highest(*list), "12.MSG");
    ScopedCwd elsewhere("/");  // the current directory plays no part
    EXPECT_EQ(all_paths(*list),
              (std::vector<std::string>{"D:" + mail + "3.MSG", "D:" + mail + "7.msg",
                                        "D:" + mail + "12.MSG"}));
    // Asked twice, since the end must hold and not start over at the first name.
    EXPECT_EQ(next_msg_path(*list), nullptr);
    EXPECT_EQ(next_msg_path(*list), nullptr);
}

TEST_F(MsgListTest, PrefixRules) {
    ScopedCwd in(dir.path() + "/mail");
    // Read after the change of directory, so the expected prefix has the spelling current_dir
    // gives, which need not be that of dir.path().
    std::string cwd = platform::current_dir(sys.fs);
    struct Case {
        std::string pattern, prefix;
    } cases[] = {
        {"*.MSG", cwd + "/"},               // no directory: the current one
        {"D:*.MSG", "D:" + cwd + "/"},      // a drive without a directory
        {"..\\mail\\*.MSG", "..\\mail\\"},  // relative: no current drive in front
        {"C:..\\mail\\*.msg", "C:..\\mail\\"},
        {dir.path() + "/mail/*.MSG", dir.path() + "/mail/"},
    };
    for (const Case& c : cases) {
        std::optional<MsgList> list = build_msg_list(sys.env, c.pattern);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->dir_prefix, c.prefix) << c.pattern;
        EXPECT_EQ(list->pattern, c.pattern);
        EXPECT_EQ(msg_list_count(*list), 3) << c.pattern;
    }
}

TEST_F(MsgListTest, RelativePathsOpenFromTheCurrentDirectory) {
    ScopedCwd in(dir.path());
    std::optional<MsgList> list = build_msg_list(sys.env, "mail\\*.MSG");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dir_prefix, "mail\\");
    std::vector<std::string> paths = all_paths(*list);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "mail\\3.MSG");
    // A backslash is an ordinary character in a POSIX file name, so these paths are found only
    // because the platform layer takes it as a separator.
    for (const std::string& p : paths) EXPECT_TRUE(platform::file_exists(sys.fs, p)) << p;
}

TEST_F(MsgListTest, NamesWithoutNumbersAndEmptyListings) {
    test::TempDir other;
    other.write("README.MSG", "x");
    std::optional<MsgList> list = build_msg_list(sys.env, other.path() + "/*.MSG");
    ASSERT_TRUE(list);
    EXPECT_EQ(msg_list_count(*list), 1);
    EXPECT_EQ(*msg_list_highest(*list), "README.MSG");

    // A directory without matches and one that does not exist look alike: a list is returned, but
    // it is empty.
    for (std::string pattern : {dir.path() + "/*.MSG", dir.path() + "/missing/*.MSG"}) {
        list = build_msg_list(sys.env, pattern);
        ASSERT_TRUE(list);
        EXPECT_EQ(msg_list_count(*list), 0);
        EXPECT_EQ(msg_list_highest(*list), nullptr);
        EXPECT_EQ(next_msg_path(*list), nullptr);
    }
}

TEST_F(MsgListTest, EachFileWithItsInodeAndTimeUnlessNoScanNeedsThem) {
    ASSERT_TRUE(platform::set_file_time(sys.fs, dir.path() + "/mail/7.msg", 726242000).ok());
    std::optional<MsgList> list = build_msg_list(sys.env, dir.path() + "/mail/*.MSG");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->files.size(), 3u);
    // Index 1, as 7 comes between 3 and 12. The reference points into the list and must not be
    // used once the list is assigned again below.
    const platform::ListedFile& seven = list->files[1];
    EXPECT_EQ(seven.name, "7.msg");
    EXPECT_TRUE(seven.described);
    EXPECT_EQ(seven.mtime, 726242000);
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + "/mail/7.msg").c_str(), &st), 0);
    EXPECT_EQ(seven.inode, static_cast<uint64_t>(st.st_ino));
    next_msg_path(*list);
    next_msg_path(*list);
    // The first call gave 3.MSG and the second 7.msg. Comparing addresses shows that the entry
    // itself is returned, not a copy.
    EXPECT_EQ(&last_listed(*list), &seven);

    // By name alone: the same names, none described.
    list = build_msg_list(sys.env, dir.path() + "/mail/*.MSG", false);
    ASSERT_TRUE(list);
    ASSERT_EQ(msg_list_count(*list), 3);
    EXPECT_EQ(list->files[1].name, "7.msg");
    for (const platform::ListedFile& f : list->files) EXPECT_FALSE(f.described) << f.name;
}

TEST_F(MsgListTest, RemembersWhenItWasTaken) {
    platform::ManualClock clock(1700000000);
    // The real file system with a fixed clock: the time of the listing must come from the
    // environment passed in.
    platform::Env env{sys.fs, clock};
    std::optional<MsgList> list = build_msg_list(env, dir.path() + "/mail/*.MSG");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->listed_at, 1700000000);
}

}  // namespace
}  // namespace urnkeep

// The directory watch against the directory itself: after any mix of creations, removals and
// renames, made in bursts large enough that the watch folds its changes into its listing many
// times, it must say "absent" for exactly the names that are not there, in any spelling.
#include "platform/dir_watch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"
#include "platform/posix_file_system.h"
#include "support/temp_dir.h"

namespace urnkeep::platform {
namespace {

namespace fs = std::filesystem;

std::string name_of(size_t i) {
    return std::to_string(i) + ".MSG";
}

// The same name in other letters: "12.msg", or every second letter in lower case.
std::string respelled(const std::string& name, size_t variant) {
    std::string out = name;
    for (size_t i = 0; i < out.size(); ++i) {
        if (variant % 2 == 0 || i % 2 == 0)
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

TEST(DirWatch, AnswersMatchTheDirectoryAfterManyChanges) {
    PosixFileSystem posix;
    test::TempDir dir;
    const std::string d = dir.path() + "/";
    if (!posix.known_absent(d, "nothing.here")) GTEST_SKIP() << "no directory watch on " << d;

    // 3000 names listed when the watch starts (a new directory is watched from its first
    // look), then rounds of changes of up to 1500 names each, some of them renames.
    const size_t universe = 9000;
    std::set<size_t> present;
    dir.mkdir("w");
    const std::string w = dir.path() + "/w/";
    for (size_t i = 0; i < 3000; ++i) {
        dir.write("w/" + name_of(i), "");
        present.insert(i);
    }
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        size_t wrong = 0;
        for (size_t i = 0; i < universe; ++i) {
            bool there = present.count(i) == 1;
            ASSERT_EQ(fs::exists(w + name_of(i)), there);
            std::string asked = respelled(name_of(i), i);
            if (posix.known_absent(w, asked) == there) {
                ++wrong;
                ADD_FAILURE() << asked << (there ? " is there but said absent" : " said perhaps");
                if (wrong > 10) return;
            }
        }
    };
    check("listed");

    std::mt19937 rng(1993);
    for (int round = 0; round < 8; ++round) {
        for (int k = 0; k < 1500; ++k) {
            size_t i = rng() % universe;
            if (!present.count(i)) {
                dir.write("w/" + name_of(i), "");
                present.insert(i);
            } else if (rng() % 3 == 0) {
                size_t to = rng() % universe;
                if (present.count(to)) continue;
                fs::rename(w + name_of(i), w + name_of(to));
                present.erase(i);
                present.insert(to);
            } else {
                fs::remove(w + name_of(i));
                present.erase(i);
            }
        }
        check(("round " + std::to_string(round)).c_str());
    }

    // Everything removed at once, as a KILL of a full netmail directory does.
    for (size_t i : present) fs::remove(w + name_of(i));
    present.clear();
    check("all removed");
}

}  // namespace
// The kernel watches only its own directories: of a disk kept in memory the watch knows
// nothing, even where a directory of the same path on the kernel's disk could be watched.
TEST(DirWatch, KnowsNothingOfAnotherFileSystem) {
    test::TempDir real;  // empty
    ManualClock clock{726242587};
    MemoryFileSystem disk{clock};
    std::string path;
    for (const auto& part : fs::path(real.path())) {
        if (part == "/") continue;
        path += "/" + part.string();
        disk.make_dir(path);
    }
    EXPECT_FALSE(disk.known_absent(path + "/", "1.MSG"));
    disk.put_file(path + "/1.msg", "");  // no kernel event tells of it
    EXPECT_FALSE(disk.known_absent(path + "/", "1.MSG"));
}

}  // namespace urnkeep::platform

#include "msgbase/work_owner.h"

#include <gtest/gtest.h>

#include "platform/memory_file_system.h"

namespace urnkeep {
namespace {

// A work directory belongs to the robot of one address and one netmail directory: the owner
// file it writes lets that robot in, whatever else its control file changes, and names the
// owner to any other.
TEST(WorkOwner, TheRobotThatWroteTheFileAndNoOther) {
    // The netmail directory is spelled as the file system finds it: here a disk of the test's
    // own, which holds none of the directories named.
    platform::ManualClock clock(0);
    platform::MemoryFileSystem disk(clock);
    Config me;
    me.my_address = NodeAddress{2, 280, 1, 0};
    me.netmail_dir = "/var/spool/ftn/netmail/";
    me.work_dir = "/var/lib/urnkeep/";
    const std::string mine = owner_text(disk, me);
    EXPECT_EQ(mine, "ADDRESS 2:280/1.0\r\nNETMAIL /var/spool/ftn/netmail\r\n");
    EXPECT_EQ(owner_problem(disk, me, mine), std::nullopt);
    Config same = me;
    same.netmail_dir = "\\var\\spool\\ftn\\netmail";  // written another way
    same.elections.push_back(Election{});
    EXPECT_EQ(owner_problem(disk, same, mine), std::nullopt);

    Config other_address = me;
    other_address.my_address = NodeAddress{2, 281, 1, 0};
    Config other_netmail = me;
    other_netmail.netmail_dir = "/var/spool/other/netmail/";
    for (const Config* other : {&other_address, &other_netmail}) {
        std::optional<std::string> why = owner_problem(disk, *other, mine);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find("belongs to the robot at 2:280/1.0 with the netmail directory "
                            "/var/spool/ftn/netmail"),
                  std::string::npos)
            << *why;
        EXPECT_EQ(owner_problem(disk, *other, owner_text(disk, *other)), std::nullopt);
    }
    for (const char* garbage : {"", "\x89PNG\r\n", "ADDRESS 2:280/1.0\r\n"}) {
        std::optional<std::string> why = owner_problem(disk, me, garbage);
        ASSERT_TRUE(why) << garbage;
        EXPECT_NE(why->find("names no robot"), std::string::npos) << *why;
    }
}

}  // namespace
}  // namespace urnkeep

/*
 * Exercises the moving and deleting of handled messages against real files in a temporary
 * directory and against an in-memory disk. The fixture's tests reach the copy path by passing a
 * rename function that refuses, while the in-memory ones plant faults that a real disk does not
 * give on demand. A test sets up a source and a destination directory, makes the move or disposal,
 * then looks at both ends: what became of the source and which names and bytes stand at the
 * destination. Where numbers are handed out, the name last used is passed by reference or kept in
 * the run's state, and the tests follow how it advances.
 */
#include "msgbase/dispose.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/memory_file_system.h"
#include "support/node.h"
#include "support/scoped_env.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// Refuses with EXDEV without touching a file, which makes move_message take its copy path although
// both directories lie on one file system.
platform::Status other_device(platform::FileSystem&, std::string_view, std::string_view) {
    return platform::Status{EXDEV};
}

// Gives 0 for a path that cannot be looked up.
ino_t inode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Gives each test its own temporary directory with an empty netmail and an empty move directory,
// and a run of its own.
class DisposeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("netmail");
        dir.mkdir("move");
        // The length is given because the text holds a NUL, at which a plain C string would end.
        // The 20 characters and the literal's closing NUL make 21, so a move that stops at a NUL
        // or at 0x1A, or that alters a carriage return, changes the bytes compared later.
        message = test::TestMessage{}.bytes() + std::string("YES !secret\r\0\xff\x1a tail", 21);
    }

    std::string netmail(const std::string& name) const { return dir.path() + "/netmail/" + name; }
    // Ends in a backslash, as move_to_directory requires. The tests look for the result under a
    // slash path, so they also rely on the file functions taking the backslash as a separator.
    std::string move_dir() const { return dir.path() + "/move\\"; }

    test::TempDir dir;
    std::string message;
    std::unique_ptr<test::SystemRun> runs = std::make_unique<test::SystemRun>();
    // The accessors go through the pointer on every call, so they follow it when the run is
    // replaced.
    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    // A run of its own, as every run of the program has.
    void fresh_run() { runs = std::make_unique<test::SystemRun>(); }
};

TEST_F(DisposeTest, RenameKeepsTheFileItself) {
    dir.write("netmail/5.MSG", message);
    ino_t before = inode(netmail("5.MSG"));
    EXPECT_EQ(move_message(run().env, netmail("5.MSG"), move_dir() + "1.MSG").value,
              MoveResult::MOVED);
    EXPECT_FALSE(dir.exists("netmail/5.MSG"));
    EXPECT_EQ(dir.read("move/1.MSG"), message);
    // A copy would have an inode of its own, since the source still exists while the copy is
    // written. The same number therefore shows that the file was renamed.
    EXPECT_EQ(inode(dir.path() + "/move/1.MSG"), before);
}

TEST_F(DisposeTest, CopyAcrossFileSystems) {
    dir.write("netmail/5.MSG", message);
    EXPECT_EQ(move_message(run().env, netmail("5.MSG"), move_dir() + "1.MSG", other_device).value,
              MoveResult::MOVED);
    EXPECT_FALSE(dir.exists("netmail/5.MSG"));
    EXPECT_EQ(dir.read("move/1.MSG"), message);  // every byte, no more and no fewer
}

TEST_F(DisposeTest, RealOtherFileSystem) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/dev/shm/urnkeep-move-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string shm = tmpl;
    dir.write("netmail/5.MSG", message);
    // Makes sure that a rename to this place really fails as a cross-device one. Otherwise the
    // move below could succeed by renaming and prove nothing about copying.
    EXPECT_TRUE(
        platform::across_devices(platform::rename_file(runs->fs(), netmail("5.MSG"), shm + "/x")));
    std::string last = "41.msg";
    EXPECT_EQ(move_to_directory(run(), netmail("5.MSG"), shm + "/", last), 1);
    // The number goes up by one and the extension keeps the letter case of the name before it.
    EXPECT_EQ(last, "42.msg");
    EXPECT_FALSE(dir.exists("netmail/5.MSG"));
    std::string moved = shm + "/42.msg";
    FILE* f = std::fopen(moved.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Ten bytes longer than the message, so that surplus bytes in the copy would be read too and
    // make the comparison fail.
    std::string got(message.size() + 10, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_EQ(got, message);
    // This directory lies outside the fixture's temporary directory and has to be removed here.
    std::filesystem::remove_all(shm);
}

TEST_F(DisposeTest, NeverOverwritesADestination) {
    // Both ways of moving must respect a taken name, so the same checks run once with the real
    // rename and once with the copy.
    for (RenameFunction rename : {&platform::rename_file, &other_device}) {
        dir.write("netmail/5.MSG", message);
        dir.write("move/13.msg", "someone else's");
        EXPECT_EQ(move_message(run().env, netmail("5.MSG"), move_dir() + "13.MSG", rename).value,
                  MoveResult::EXISTS);
        EXPECT_EQ(dir.read("move/13.msg"), "someone else's");
        EXPECT_EQ(dir.read("netmail/5.MSG"), message);
        // On a file system that tells letter case apart, 13.MSG could be created beside 13.msg.
        // The move has to treat the two as one name.
        EXPECT_FALSE(dir.exists("move/13.MSG"));
    }
}

TEST_F(DisposeTest, TakenNamesArePassedOver) {
    for (RenameFunction rename : {&platform::rename_file, &other_device}) {
        // A new directory for each turn, so that the numbers begin again at 41.
        test::TempDir move;
        dir.write("netmail/5.MSG", message);
        move.write("41.MSG", "old");
        std::string last = "41.MSG";  // the highest at start-up
        // Written after `last` was set, so the number that follows 41 is already taken when the
        // move tries it.
        move.write("42.MSG", "arrived during the run");
        move.write("43.msg", "this one too");
        EXPECT_EQ(move_to_directory(run(), netmail("5.MSG"), move.path() + "/", last, rename), 1);
        // 42 and 43 are taken, which leaves 44. The extension comes out in lower case like that of
        // 43.msg, the highest name present, and not like the 41.MSG in `last`.
        EXPECT_EQ(move.read("44.msg"), message);
        EXPECT_EQ(last, "44.msg");
        EXPECT_EQ(move.read("42.MSG"), "arrived during the run");
        EXPECT_EQ(move.read("43.msg"), "this one too");
    }
}

TEST_F(DisposeTest, MissingSourceTakesNoNumber) {
    EXPECT_EQ(move_message(run().env, netmail("9.MSG"), move_dir() + "1.MSG").value,
              MoveResult::NO_SOURCE);
    std::string last = "7.MSG";
    EXPECT_EQ(move_to_directory(run(), netmail("9.MSG"), move_dir(), last), 0);
    // Had the number been used up, `last` would now read 8.MSG.
    EXPECT_EQ(last, "7.MSG");
}

TEST_F(DisposeTest, AMoveThatFailsIsLoggedWithItsReason) {
    test::ScopedEnv clock{"URNKEEP_CLOCK", "726242587"};  // 14:03:07 UTC
    // The log lines expected below carry the time of day, so the zone is fixed along with the
    // clock.
    test::ScopedEnv tz{"TZ", "UTC0"};
    cfg().log_path = dir.path() + "/u.log";
    ASSERT_TRUE(open_log_at(run().log, *cfg().log_path).ok());
    dir.write("netmail/5.MSG", message);
    std::string last = "7.MSG";
    EXPECT_EQ(
        move_to_directory(run(), netmail("5.MSG"), dir.path() + "/nowhere\\", last, other_device),
        0);
    close_log(run().log);
    std::string dst = dir.path() + "/nowhere\\8.MSG";
    // Both lines are sought as one string, so the reason must follow directly on the line that
    // names the move.
    EXPECT_NE(dir.read("u.log").find("  14:03:07  cannot move " + netmail("5.MSG") + " to " + dst +
                                     "\r\n  14:03:07  " + dst + ": No such file or directory\r\n"),
              std::string::npos)
        << dir.read("u.log");
}

// A copy to another file system that cannot be written whole is logged with the reason it
// failed for, not that of the clean-up after it.
TEST(DisposeInMemory, ACopyThatFailsIsLoggedWithItsOwnReason) {
    platform::ManualClock clock(726242587);
    // The disk and the run's environment share one clock.
    platform::MemoryFileSystem disk(clock);
    disk.make_dir("/n");
    disk.make_dir("/n/netmail");
    disk.make_dir("/n/move", true);  // a file system of its own: no rename reaches it
    disk.put_file("/n/netmail/5.MSG", std::string(5000, 'm'));
    platform::Env env{disk, clock};
    RunContext run(env);
    ASSERT_TRUE(open_log_at(run.log, "/n/u.log").ok());
    // The write fault strikes while the copy is being filled. The rename fault has nth = 2 because
    // the first rename is the direct move, refused between file systems, and the second is the one
    // that gives the finished copy its name.
    struct Case {
        const char* name;
        platform::MemoryFileSystem::Fault fault;
        const char* reason;
    } cases[] = {
        {"no room",
         {.ops = platform::MemoryFileSystem::WRITE, .path = "/n/move"},
         "No space left on device"},
        {"the copy cannot be named",
         {.ops = platform::MemoryFileSystem::RENAME, .nth = 2, .error = EIO, .path = "/n/move"},
         "Input/output error"},
    };
    std::string last = "7.MSG";
    for (const Case& c : cases) {
        disk.add_fault(c.fault);
        EXPECT_EQ(move_to_directory(run, "/n/netmail/5.MSG", "/n/move\\", last), 0) << c.name;
        // Cleared before the checks, so that the fault can neither disturb them nor reach into the
        // next case.
        disk.clear_faults();
        // Built after the call, because `last` then holds the name that was tried even though the
        // move failed. Starting from 7.MSG, the first case tries 8.MSG.
        std::string dst = "/n/move\\" + last;
        std::string log = disk.file("/n/u.log").value_or("");
        EXPECT_NE(log.find(dst + ": " + c.reason + "\r\n"), std::string::npos) << c.name << "\n"
                                                                               << log;
        // Neither the temporary file nor the destination may remain.
        EXPECT_EQ(disk.names("/n/move"), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(disk.file("/n/netmail/5.MSG")) << c.name;
    }
    // "Success" is the system's text for error 0, which would appear if the clean-up had reset the
    // error before it was logged.
    EXPECT_EQ(disk.file("/n/u.log").value_or("").find("Success"), std::string::npos);
}

TEST_F(DisposeTest, FailedCopyLeavesTheSource) {
    // The destination cannot be created.
    dir.write("netmail/5.MSG", message);
    EXPECT_EQ(move_message(run().env, netmail("5.MSG"), dir.path() + "/nowhere/1.MSG", other_device)
                  .value,
              MoveResult::FAILED);
    EXPECT_EQ(dir.read("netmail/5.MSG"), message);

    // The copy runs out of room half-way: what it wrote is removed, the source stays.
    std::string big(20000, 'x');
    dir.write("netmail/6.MSG", big);
    // The file size limit set below holds for a whole process, so the copy runs in a child and the
    // limit ends with it. The child leaves by _exit, which skips the destructors and exit handlers
    // that would otherwise clean up the parent's files. SIGXFSZ is ignored there so that a write
    // over the limit returns an error instead of killing the child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes against a message of 20000, so the copy can begin but never be completed.
        struct rlimit lim = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Calls the copying half directly, because a rename within one file system would succeed
        // without writing a byte.
        MoveResult r =
            copy_and_delete(run().env, netmail("6.MSG"), dir.path() + "/move/6.MSG").value;
        ::_exit(r == MoveResult::FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("netmail/6.MSG"), big);
    EXPECT_FALSE(dir.exists("move/6.MSG"));
}

TEST_F(DisposeTest, CopyIsNamedOnlyWhenWhole) {
    // A copy is written under a new name of its own, never under the message name, and
    // leaves nothing behind. A file under a fixed name that a copy might once have used (here
    // a link to another file, and a leftover) is never written through or taken over.
    dir.write("victim", "not the robot's");
    // Writing to this name would follow the link and change the file "victim".
    ASSERT_EQ(
        ::symlink((dir.path() + "/victim").c_str(), (dir.path() + "/move/urnkeep.mov").c_str()), 0);
    dir.write("move/urnkeep.r00", "half a message from a run that was killed");
    dir.write("netmail/5.MSG", message);
    EXPECT_EQ(move_message(run().env, netmail("5.MSG"), move_dir() + "1.MSG", other_device).value,
              MoveResult::MOVED);
    EXPECT_EQ(dir.read("move/1.MSG"), message);
    EXPECT_EQ(dir.read("victim"), "not the robot's");
    EXPECT_EQ(dir.read("move/urnkeep.r00"), "half a message from a run that was killed");
    // The full listing shows that no temporary file was left, whatever name it had.
    EXPECT_EQ(dir.list("move"), (std::vector<std::string>{"1.MSG", "urnkeep.mov", "urnkeep.r00"}));
    EXPECT_FALSE(dir.exists("netmail/5.MSG"));

    // A name taken meanwhile is not replaced, and the copy is taken back.
    dir.write("netmail/6.MSG", message);
    // Lower case on purpose: the move asks for 2.MSG, which counts as the same name.
    dir.write("move/2.msg", "someone else's");
    EXPECT_EQ(move_message(run().env, netmail("6.MSG"), move_dir() + "2.MSG", other_device).value,
              MoveResult::EXISTS);
    EXPECT_EQ(dir.read("move/2.msg"), "someone else's");
    EXPECT_EQ(dir.list("move"),
              (std::vector<std::string>{"1.MSG", "2.msg", "urnkeep.mov", "urnkeep.r00"}));
    EXPECT_EQ(dir.read("netmail/6.MSG"), message);
}

TEST_F(DisposeTest, GeneralDisposal) {
    Config& c = cfg();
    c.move_dir = move_dir();
    // Numbering goes on from this name, so the two messages become 42 and 43.
    state().move_last = "41.MSG";
    c.flags |= FLAG_KILL_HANDLED;  // a move directory comes first
    dir.write("netmail/5.MSG", message);
    dir.write("netmail/6.MSG", message + "6");
    dispose_message(run(), netmail("5.MSG"));
    dispose_message(run(), netmail("6.MSG"));
    EXPECT_EQ(dir.read("move/42.MSG"), message);
    EXPECT_EQ(dir.read("move/43.MSG"), message + "6");
    EXPECT_EQ(state().move_last, "43.MSG");
    EXPECT_FALSE(dir.exists("netmail/5.MSG"));
    EXPECT_FALSE(dir.exists("netmail/6.MSG"));

    // Already moved elsewhere (into its election's directory): no number is used up.
    dispose_message(run(), netmail("5.MSG"));
    EXPECT_EQ(state().move_last, "43.MSG");

    // With no move directory the kill flag, still set, decides, and the message is deleted.
    c.move_dir.reset();
    dir.write("netmail/7.MSG", message);
    dispose_message(run(), netmail("7.MSG"));
    EXPECT_FALSE(dir.exists("netmail/7.MSG"));

    // The cast brings the complement back to the 16 bits of the flags.
    c.flags &= static_cast<uint16_t>(~FLAG_KILL_HANDLED);
    dir.write("netmail/8.MSG", message);
    dispose_message(run(), netmail("8.MSG"));
    EXPECT_EQ(dir.read("netmail/8.MSG"), message);
}

}  // namespace
}  // namespace urnkeep

namespace urnkeep {
namespace {

// A KILL that cannot be carried out leaves the message where it is, marked, and is a failure of
// the run: logged with the reason and counted, so that the run ends with status 3. A message
// that is already gone is none.
TEST(DisposeInMemory, ADeleteThatFailsIsAFailureOfTheRun) {
    platform::ManualClock clock(726242587);
    platform::MemoryFileSystem disk(clock);
    disk.make_dir("/n");
    disk.make_dir("/n/netmail");
    disk.put_file("/n/netmail/5.MSG", "m");
    platform::Env env{disk, clock};
    RunContext run(env);
    ASSERT_TRUE(open_log_at(run.log, "/n/u.log").ok());
    run.config.flags |= FLAG_KILL_HANDLED;

    testing::internal::CaptureStderr();
    // Only removal fails, so the message can still be read afterwards.
    disk.add_fault({.ops = platform::MemoryFileSystem::REMOVE, .error = EIO, .path = "5.MSG"});
    dispose_message(run, "/n/netmail/5.MSG");
    disk.clear_faults();
    dispose_message(run, "/n/netmail/6.MSG");  // gone already
    // The whole output is compared, so it also shows that the missing 6.MSG reported nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "urnkeep: /n/netmail/5.MSG: Input/output error (can't delete /n/netmail/5.MSG)\n");
    // One failure for two disposals: the message that was already gone is not counted.
    EXPECT_EQ(run.log.failures, 1);
    EXPECT_TRUE(disk.file("/n/netmail/5.MSG"));
    EXPECT_NE(disk.file("/n/u.log").value_or("").find("can't delete /n/netmail/5.MSG\r\n"),
              std::string::npos);
    close_log(run.log);
}

}  // namespace
}  // namespace urnkeep

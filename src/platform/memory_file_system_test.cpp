// The disk in memory as a model of a real one: what a power failure leaves after each sequence
// of calls, and the faults it makes on command. The power-failure tests of the system rest on
// this model, so it is checked here against what a journalled Linux file system keeps at worst.
#include "platform/memory_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace urnkeep::platform {
namespace {

using Files = std::map<std::string, std::string>;

// A node with a netmail directory /n and a work directory /w, each holding one durable file.
struct Node {
    // Must stand before `m`, which is constructed with a reference to it: members are initialised
    // in the order they are declared. Files take their time from this clock, so the set-up files
    // carry 726242587 until a call changes it.
    ManualClock clock{726242587};
    MemoryFileSystem m{clock};

    // Set-up calls are durable at once and are not counted, so a fault or power cut added later
    // counts from the test's own first call. The two files must stay in step with BEFORE, and
    // their 3 + 3 bytes are what the capacity test starts from.
    Node() {
        m.make_dir("/n");
        m.make_dir("/w");
        m.put_file("/n/1.MSG", "old");
        m.put_file("/w/E.VOT", "v1\n");
    }

    // Every file under /n and /w with its contents.
    Files files() {
        // Built with `names` and `file`, which lie outside the counted calls, so looking neither
        // sets off a fault or power cut nor changes `calls`. Leftover temporary files show up too.
        // A directory elsewhere, such as /inbound, has to be checked on its own.
        Files out;
        for (const char* dir : {"/n", "/w"}) {
            for (const std::string& name : m.names(dir)) {
                std::string path = std::string(dir) + "/" + name;
                // A name for which `file` gives nothing is left out, while an empty file is kept
                // as "". The cases depend on telling a lost file from one that came back empty.
                if (auto bytes = m.file(path)) out[path] = *bytes;
            }
        }
        return out;
    }

    // The helpers from here on are for calls that must succeed. EXPECT reports a failure but lets
    // the test run on, so a test that expects an error calls `m` directly and compares the code.
    Fd open(const std::string& path, const OpenFlags& flags) {
        Result<Fd> r = m.open(path, flags);
        EXPECT_TRUE(r.ok()) << path << ": " << r.status.text();
        return r.value;
    }
    void write(Fd fd, const std::string& bytes) {
        EXPECT_TRUE(m.write(fd, bytes.data(), bytes.size()).ok());
    }
    // A file written whole ("w"), synced or not, and closed.
    void put(const std::string& path, const std::string& bytes, bool synced) {
        // Opening this way empties a file that is there, but that is no more durable than a write:
        // without a sync the old contents come back.
        Fd fd = open(path, WRITE_NEW_OR_EMPTY);
        write(fd, bytes);
        // This makes the contents durable, not the name. A file new to its directory also needs
        // `sync_dir` to outlive a power failure.
        if (synced) {
            EXPECT_TRUE(m.sync(fd).ok());
        }
        EXPECT_TRUE(m.close(fd).ok());
    }
    // A synced append makes the whole file durable, earlier unsynced writes included, not just the
    // bytes added here.
    void append(const std::string& path, const std::string& bytes, bool synced) {
        Fd fd = open(path, APPEND_OR_CREATE);
        write(fd, bytes);
        if (synced) {
            EXPECT_TRUE(m.sync(fd).ok());
        }
        EXPECT_TRUE(m.close(fd).ok());
    }
    void sync_dir(const std::string& dir) { EXPECT_TRUE(m.sync_dir(dir).ok()); }
    void rename(const std::string& from, const std::string& to, RenameMode mode) {
        EXPECT_TRUE(m.rename(from, to, mode).ok()) << from << " -> " << to;
    }
    void remove(const std::string& path) { EXPECT_TRUE(m.remove(path).ok()); }

    void lose_power() {
        m.cut_power();
        m.boot();
    }
};

const Files BEFORE = {{"/n/1.MSG", "old"}, {"/w/E.VOT", "v1\n"}};

// Takes `f` by value, so BEFORE stays as it is while each case builds its expectation from it.
// "<gone>" marks a file to leave out, because "" already stands for a file that is there and
// empty.
Files with(Files f, const Files& changes) {
    for (const auto& [path, bytes] : changes) {
        if (bytes == "<gone>") {
            f.erase(path);
        } else {
            f[path] = bytes;
        }
    }
    return f;
}

TEST(MemoryDiskPowerLoss, KeepsOnlyWhatWasSynced) {
    // Named so that the last argument of `put` and `append` can be read in the table. The lambdas
    // capture them by reference, which holds because they run inside this test.
    const bool SYNCED = true, UNSYNCED = false;
    struct Case {
        const char* what;
        std::function<void(Node&)> run;
        Files survives;
    };
    const std::vector<Case> cases = {
        {"a new file, nothing synced", [&](Node& n) { n.put("/n/2.MSG", "r", UNSYNCED); }, BEFORE},
        {"a new file synced, its directory not", [&](Node& n) { n.put("/n/2.MSG", "r", SYNCED); },
         BEFORE},
        {"a new file's directory synced, the file not: there, empty",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", UNSYNCED);
             // The directory's durable entry now leads to the new file, whose own durable contents
             // are still nothing. So the name survives with "" instead of "r".
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/2.MSG", ""}})},
        {"a new file and its directory synced",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", SYNCED);
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/2.MSG", "r"}})},
        {"the directory synced first, the file after",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", UNSYNCED);
             n.sync_dir("/n");
             // The durable name leads to the file itself, not to its contents at the time of the
             // directory sync. Syncing the file later is therefore enough, and brings in both the
             // unsynced "r" and the "+".
             n.append("/n/2.MSG", "+", SYNCED);
         },
         with(BEFORE, {{"/n/2.MSG", "r+"}})},
        {"what was written after the last sync",
         [&](Node& n) {
             n.append("/w/E.VOT", "v2\n", SYNCED);
             // The last sync covered "v1\nv2\n", so these three bytes are lost and the file goes
             // back to that length.
             n.append("/w/E.VOT", "v3\n", UNSYNCED);
         },
         with(BEFORE, {{"/w/E.VOT", "v1\nv2\n"}})},
        {"emptied and rewritten, not synced: the old contents",
         [&](Node& n) { n.put("/w/E.VOT", "x", UNSYNCED); }, BEFORE},
        {"cut short and synced",
         [&](Node& n) {
             Fd fd = n.open("/w/E.VOT", UPDATE_IN_PLACE);
             // Two bytes leave "v1" without its line end. A shorter size becomes durable through a
             // sync just as added data does.
             EXPECT_TRUE(n.m.truncate(fd, 2).ok());
             EXPECT_TRUE(n.m.sync(fd).ok());
             (void)n.m.close(fd);
         },
         with(BEFORE, {{"/w/E.VOT", "v1"}})},
        {"removed, its directory not synced: back whole", [&](Node& n) { n.remove("/n/1.MSG"); },
         BEFORE},
        {"removed, its directory synced",
         [&](Node& n) {
             n.remove("/n/1.MSG");
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/1.MSG", "<gone>"}})},
        {"removed and made again, not synced: the old file",
         [&](Node& n) {
             n.remove("/n/1.MSG");
             // This is a second file under the old name. Its contents are synced, but /n is not,
             // so the durable entry still leads to the first file and "old" comes back.
             n.put("/n/1.MSG", "new", SYNCED);
         },
         BEFORE},
        {"renamed in its directory, not synced",
         [&](Node& n) { n.rename("/n/1.MSG", "/n/9.MSG", RenameMode::NO_REPLACE); }, BEFORE},
        {"renamed in its directory, synced",
         [&](Node& n) {
             n.rename("/n/1.MSG", "/n/9.MSG", RenameMode::NO_REPLACE);
             // One sync covers both halves of the rename, the name taken away and the name given,
             // since both are in /n.
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/1.MSG", "<gone>"}, {"/n/9.MSG", "old"}})},
        // A rename is one change: either directory's sync makes all of it durable.
        {"moved to another directory, only the destination synced",
         [&](Node& n) {
             n.rename("/n/1.MSG", "/w/1.MSG", RenameMode::NO_REPLACE);
             // Although /n is not synced, the old name must go as well. Keeping it would leave the
             // file under two names, a state the rename never passed through.
             n.sync_dir("/w");
         },
         with(BEFORE, {{"/n/1.MSG", "<gone>"}, {"/w/1.MSG", "old"}})},
        {"moved to another directory, only the source synced",
         [&](Node& n) {
             n.rename("/n/1.MSG", "/w/1.MSG", RenameMode::NO_REPLACE);
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/1.MSG", "<gone>"}, {"/w/1.MSG", "old"}})},
        {"made in one directory, moved to another, both synced after: moved",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", SYNCED);
             n.rename("/n/2.MSG", "/w/2.MSG", RenameMode::NO_REPLACE);
             n.sync_dir("/w");
             // The older creation in /n must not be applied on top of the rename that is already
             // durable, or /n/2.MSG would come back beside /w/2.MSG.
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/w/2.MSG", "r"}})},
        {"made in one directory, moved to another, only the destination synced",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", SYNCED);
             n.rename("/n/2.MSG", "/w/2.MSG", RenameMode::NO_REPLACE);
             // The creation touched only /n, yet the rename that depends on it is made durable
             // here. The file must turn up in /w with its contents and leave no trace in /n.
             n.sync_dir("/w");
         },
         with(BEFORE, {{"/w/2.MSG", "r"}})},
        {"moved to another directory, neither synced",
         [&](Node& n) { n.rename("/n/1.MSG", "/w/1.MSG", RenameMode::NO_REPLACE); }, BEFORE},
        {"replaced by a synced file, the directory not synced",
         [&](Node& n) {
             n.put("/w/E.tmp", "v1\nv2\n", SYNCED);
             // Neither the creation of E.tmp nor the rename is durable yet, so the old ledger
             // comes back under its name and E.tmp is absent, synced contents or not.
             n.rename("/w/E.tmp", "/w/E.VOT", RenameMode::REPLACE);
         },
         BEFORE},
        {"replaced by a synced file, the directory synced",
         [&](Node& n) {
             n.put("/w/E.tmp", "v1\nv2\n", SYNCED);
             n.rename("/w/E.tmp", "/w/E.VOT", RenameMode::REPLACE);
             // Creation and rename both happened in /w, so this one sync settles both, and no
             // E.tmp is left over.
             n.sync_dir("/w");
         },
         with(BEFORE, {{"/w/E.VOT", "v1\nv2\n"}})},
        {"replaced by a file never synced, the directory synced: empty",
         [&](Node& n) {
             n.put("/w/E.tmp", "v1\nv2\n", UNSYNCED);
             n.rename("/w/E.tmp", "/w/E.VOT", RenameMode::REPLACE);
             // The name now durably leads to a file without durable contents, so the old text is
             // lost along with the new. This is why a replacement must be synced before it is
             // renamed.
             n.sync_dir("/w");
         },
         with(BEFORE, {{"/w/E.VOT", ""}})},
        {"one directory's sync keeps nothing of another's",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", SYNCED);
             n.put("/w/F.VOT", "f", SYNCED);
             n.sync_dir("/n");
         },
         with(BEFORE, {{"/n/2.MSG", "r"}})},
        {"a directory synced through a descriptor of its own",
         [&](Node& n) {
             n.put("/n/2.MSG", "r", SYNCED);
             // A directory opened for reading can be passed to `sync`, which must then make its
             // names durable as `sync_dir` does.
             Fd dir = n.open("/n", READ_ONLY);
             EXPECT_TRUE(n.m.sync(dir).ok());
             (void)n.m.close(dir);
         },
         with(BEFORE, {{"/n/2.MSG", "r"}})},
    };
    for (const Case& c : cases) {
        // A new disk for each case, so that no change or pending name carries over to the next.
        Node n;
        c.run(n);
        n.lose_power();
        EXPECT_EQ(n.files(), c.survives) << c.what;
        EXPECT_EQ(n.m.open_files(), 0) << c.what;
    }
}

TEST(MemoryDiskPowerLoss, SizeAndTimeAsOfTheLastSync) {
    Node n;
    Fd fd = n.open("/w/E.VOT", APPEND_OR_CREATE);
    n.write(fd, "v2\n");
    // Set before the sync, which makes the time durable together with the six bytes written so
    // far. The later write of "v3\n" must bring back neither its size of 9 nor a newer time.
    ASSERT_TRUE(n.m.set_mtime(fd, 900000000).ok());
    ASSERT_TRUE(n.m.sync(fd).ok());
    n.write(fd, "v3\n");
    ASSERT_TRUE(n.m.set_mtime("/n/1.MSG", 1000000000, true).ok());  // a stamp renewed, unsynced
    n.lose_power();
    Result<FileInfo> vot = n.m.stat("/w/E.VOT", true);
    EXPECT_EQ(vot.value.size, 6);
    EXPECT_EQ(vot.value.mtime, 900000000);
    EXPECT_EQ(n.m.stat("/n/1.MSG", true).value.mtime, 726242587);  // as it was set up
}

TEST(MemoryDiskPowerLoss, AtTheNthSyncNothingMoreHappensUntilTheNextBoot) {
    Node n;
    // File and directory syncs share one count here: the sync of the file is the first, the sync
    // of /n the second.
    n.m.cut_power_at(MemoryFileSystem::ANY_SYNC, 2);
    Fd fd = n.open("/n/2.MSG", CREATE_EXCLUSIVE);
    n.write(fd, "reply");
    ASSERT_TRUE(n.m.sync(fd).ok());           // the first sync is made
    EXPECT_EQ(n.m.sync_dir("/n").code, EIO);  // the power goes here: not made
    EXPECT_FALSE(n.m.powered());
    EXPECT_EQ(n.m.write(fd, "x", 1).status.code, EIO);  // nothing reaches the disk any more
    EXPECT_EQ(n.m.open("/n/3.MSG", WRITE_NEW_OR_EMPTY).status.code, EIO);
    EXPECT_EQ(n.m.remove("/n/1.MSG").code, EIO);
    n.m.boot();
    EXPECT_TRUE(n.m.powered());
    // The reply's contents were synced but its name was not, so it is missing. 1.MSG is still
    // there because its removal failed without power.
    EXPECT_EQ(n.files(), BEFORE);
    // What was open before is closed, and the disk works again.
    EXPECT_EQ(n.m.write(fd, "x", 1).status.code, EBADF);
    n.put("/n/2.MSG", "again", true);
    n.sync_dir("/n");
    // A second failure shows that syncs made after a boot are kept like those before it.
    n.lose_power();
    EXPECT_EQ(n.files(), with(BEFORE, {{"/n/2.MSG", "again"}}));
}

TEST(MemoryDiskPowerLoss, TheKernelWritesOutWhatItChoosesAndTheDurableViewTellsItBefore) {
    // Two files changed and a directory with a new name: the kernel writes out the one file
    // and the directory it is asked for, and a look at what is durable says so before the power
    // goes.
    Node n;
    n.append("/w/E.VOT", "v2\n", false);
    // Leaves two things undurable, the file's contents and its name in /n. With the changed ledger
    // that makes three inodes to be asked about below.
    n.put("/n/2.MSG", "r", false);
    const uint64_t vot = n.m.stat("/w/E.VOT", true).value.inode;
    const uint64_t netmail = n.m.stat("/n", true).value.inode;
    EXPECT_EQ(n.m.durable_file("/w/E.VOT"), "v1\n");
    EXPECT_EQ(n.m.durable_file("/n/2.MSG"), std::nullopt);  // its name is not durable
    EXPECT_EQ(n.m.durable_file("/n/2.MSG", false), "");     // nor is what it holds
    std::vector<uint64_t> asked;
    n.m.write_back_some([&](uint64_t inode) {
        asked.push_back(inode);
        // The inode of 2.MSG is turned down on purpose, so its name becomes durable through /n
        // while its contents do not.
        return inode == vot || inode == netmail;
    });
    EXPECT_EQ(asked.size(), 3u);  // the two files and the directory, each once
    EXPECT_EQ(n.m.durable_file("/w/E.VOT"), "v1\nv2\n");
    EXPECT_EQ(n.m.durable_file("/n/2.MSG"), "");
    n.lose_power();
    EXPECT_EQ(n.files(), with(BEFORE, {{"/w/E.VOT", "v1\nv2\n"}, {"/n/2.MSG", ""}}));
    // After the boot, what the files hold and what is durable are the same, so the callback must
    // not be called at all.
    n.m.write_back_some([&](uint64_t) {
        ADD_FAILURE() << "nothing is left to write out";
        return true;
    });
}

// Writes `bytes` as the new contents of `path` by a temporary file renamed over it, with or
// without syncing the temporary file first, and syncs the directory.
void replace_whole(Node& n, const std::string& path, const std::string& bytes, bool sync_first) {
    // Calls `m` directly instead of using the helpers, because with a power cut armed a failure is
    // an expected result. It stops at the first failed open, sync or rename; a descriptor left
    // open that way goes with the next boot.
    Result<Fd> fd = n.m.open(path + ".tmp", WRITE_NEW_OR_EMPTY);
    if (!fd.ok()) return;
    (void)n.m.write(fd.value, bytes.data(), bytes.size());
    // Returning before the rename matters: going on after a failed sync could put a file without
    // durable contents in the ledger's place.
    if (sync_first && !n.m.sync(fd.value).ok()) return;
    (void)n.m.close(fd.value);
    if (!n.m.rename(path + ".tmp", path, RenameMode::REPLACE).ok()) return;
    (void)n.m.sync_dir("/w");
}

TEST(MemoryDiskPowerLoss, CutAtEverySyncTellsASoundReplaceFromABrokenOne) {
    // The way the system's power-failure tests go: count the syncs of a run, then cut the power
    // at each in turn and once after the last, and look at what survived each time.
    for (bool sound : {true, false}) {
        Node counting;
        replace_whole(counting, "/w/E.VOT", "v1\nv2\n", sound);
        const int syncs = counting.m.calls(MemoryFileSystem::ANY_SYNC);
        // With the temporary file synced there are two syncs, that file and then /w; without it
        // only /w is left.
        EXPECT_EQ(syncs, sound ? 2 : 1);
        std::vector<std::string> seen;
        // The round past the last sync does not reach its armed cut, so `lose_power` takes the
        // power after a finished run.
        for (int cut = 1; cut <= syncs + 1; ++cut) {
            Node n;
            n.m.cut_power_at(MemoryFileSystem::ANY_SYNC, cut);
            replace_whole(n, "/w/E.VOT", "v1\nv2\n", sound);
            n.lose_power();
            // `at` throws when the name is missing, so losing the ledger altogether fails the test
            // too.
            seen.push_back(n.files().at("/w/E.VOT"));
        }
        if (sound) {
            // Cut at sync 1, E.tmp is not durable and no rename is made. Cut at sync 2, the rename
            // is made but not durable. Both leave "v1\n"; only the finished run shows the new
            // contents.
            EXPECT_EQ(seen, (std::vector<std::string>{"v1\n", "v1\n", "v1\nv2\n"}));
        } else {
            // Renamed before its data reached the disk: the ledger comes back empty.
            EXPECT_EQ(seen, (std::vector<std::string>{"v1\n", ""}));
        }
    }
}

TEST(MemoryDiskFaults, FailTheNthCallOfAKind) {
    using M = MemoryFileSystem;
    // Each step is one call; its errno value (0: success) is what the case expects.
    using Step = std::function<int(Node&)>;
    auto write_to = [](const std::string& path) -> Step {
        return [path](Node& n) {
            Result<Fd> fd = n.m.open(path, APPEND_OR_CREATE);
            // No errno value is negative, so -1 keeps a failed open apart from a failed write.
            if (!fd.ok()) return -1;
            int code = n.m.write(fd.value, "ab", 2).status.code;
            (void)n.m.close(fd.value);
            return code;
        };
    };
    auto create = [](const std::string& path) -> Step {
        return [path](Node& n) {
            // On success this empties a file that is already there, which is why the create case
            // expects "" for /n/1.MSG.
            Result<Fd> fd = n.m.open(path, WRITE_NEW_OR_EMPTY);
            if (fd.ok()) (void)n.m.close(fd.value);
            return fd.status.code;
        };
    };
    auto sync_file = [](const std::string& path) -> Step {
        return [path](Node& n) {
            Result<Fd> fd = n.m.open(path, READ_ONLY);
            int code = n.m.sync(fd.value).code;
            (void)n.m.close(fd.value);
            return code;
        };
    };
    auto sync_dir = [](const std::string& dir) -> Step {
        return [dir](Node& n) { return n.m.sync_dir(dir).code; };
    };
    auto rename = [](const std::string& from, const std::string& to) -> Step {
        return [from, to](Node& n) { return n.m.rename(from, to, RenameMode::NO_REPLACE).code; };
    };
    struct Case {
        const char* what;
        M::Fault fault;
        std::vector<Step> steps;
        std::vector<int> codes;
        Files after;  // before a power failure
    };
    // Calls that do not match a fault do not advance its count. In the create case the first open
    // finds 1.MSG there and is not counted, so 2.MSG is the first creation and fails; the third
    // succeeds because the fault is not lasting. In the rename case only the second call has "/w/"
    // in a path. In the partial write one byte, "a", stays in the file although the call reports
    // EIO.
    const std::vector<Case> cases = {
        {"the second write",
         {.ops = M::WRITE, .nth = 2, .error = ENOSPC},
         {write_to("/w/E.VOT"), write_to("/w/E.VOT"), write_to("/w/E.VOT")},
         {0, ENOSPC, 0},
         with(BEFORE, {{"/w/E.VOT", "v1\nabab"}})},
        {"every write from the second on (a disk that stays full)",
         {.ops = M::WRITE, .nth = 2, .error = ENOSPC, .lasting = true},
         {write_to("/w/E.VOT"), write_to("/w/E.VOT"), write_to("/n/1.MSG")},
         {0, ENOSPC, ENOSPC},
         with(BEFORE, {{"/w/E.VOT", "v1\nab"}})},
        {"a write that writes part of its data first",
         {.ops = M::WRITE, .nth = 1, .error = EIO, .written = 1},
         {write_to("/w/E.VOT")},
         {EIO},
         with(BEFORE, {{"/w/E.VOT", "v1\na"}})},
        {"only writes to files whose path holds the text",
         {.ops = M::WRITE, .nth = 1, .error = ENOSPC, .path = ".MSG"},
         {write_to("/w/E.VOT"), write_to("/n/1.MSG")},
         {0, ENOSPC},
         with(BEFORE, {{"/w/E.VOT", "v1\nab"}})},
        {"a create, not an open of a file that is there",
         {.ops = M::CREATE, .nth = 1, .error = EACCES},
         {create("/n/1.MSG"), create("/n/2.MSG"), create("/n/3.MSG")},
         {0, EACCES, 0},
         {{"/n/1.MSG", ""}, {"/n/3.MSG", ""}, {"/w/E.VOT", "v1\n"}}},
        {"a sync of a file",
         {.ops = M::SYNC, .nth = 1, .error = EIO},
         {sync_dir("/w"), sync_file("/w/E.VOT"), sync_file("/w/E.VOT")},
         {0, EIO, 0},
         BEFORE},
        {"a sync of a directory",
         {.ops = M::SYNC_DIR, .nth = 2, .error = EIO},
         {sync_dir("/n"), sync_dir("/w")},
         {0, EIO},
         BEFORE},
        {"a rename across file systems",
         {.ops = M::RENAME, .nth = 1, .error = EXDEV, .path = "/w/"},
         {rename("/n/1.MSG", "/n/2.MSG"), rename("/n/2.MSG", "/w/2.MSG")},
         {0, EXDEV},
         {{"/n/2.MSG", "old"}, {"/w/E.VOT", "v1\n"}}},
    };
    for (const Case& c : cases) {
        Node n;
        // Counting begins when the fault is added, and runs on over all steps of the case on this
        // one disk.
        n.m.add_fault(c.fault);
        std::vector<int> codes;
        for (const Step& s : c.steps) codes.push_back(s(n));
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_EQ(n.files(), c.after) << c.what;
        // The steps close their descriptors after a failed call too, so one left here would mean
        // that `close` or a failed open kept a handle.
        EXPECT_EQ(n.m.open_files(), 0) << c.what;
    }
}

TEST(MemoryDiskFaults, AFailedSyncMakesNothingDurable) {
    Node n;
    // Lasting from the first counted call, so the file's sync and the directory's both fail.
    n.m.add_fault({.ops = MemoryFileSystem::ANY_SYNC, .nth = 1, .error = EIO, .lasting = true});
    Fd fd = n.open("/n/2.MSG", CREATE_EXCLUSIVE);
    n.write(fd, "reply");
    EXPECT_EQ(n.m.sync(fd).code, EIO);
    EXPECT_EQ(n.m.sync_dir("/n").code, EIO);
    n.lose_power();
    EXPECT_EQ(n.files(), BEFORE);
}

TEST(MemoryDiskFaults, FullDiskWritesWhatFitsAndRoomComesBackWithRemoval) {
    Node n;
    n.m.set_capacity(10);  // 6 bytes are taken by the two files
    Fd fd = n.open("/n/2.MSG", CREATE_EXCLUSIVE);
    Result<size_t> w = n.m.write(fd, "123456", 6);
    EXPECT_EQ(w.status.code, ENOSPC);
    // The error comes with the count of bytes written: 10 - 6 leaves room for 4 of the 6. A caller
    // that looks only at the status would miss that the file has grown.
    EXPECT_EQ(w.value, 4u);
    (void)n.m.close(fd);
    EXPECT_EQ(n.m.file("/n/2.MSG"), "1234");
    // Takes the total from 10 bytes to 7, so the two bytes appended next fit, ending at 9.
    n.remove("/n/1.MSG");
    fd = n.open("/n/2.MSG", APPEND_OR_CREATE);
    EXPECT_TRUE(n.m.write(fd, "56", 2).ok());
    (void)n.m.close(fd);
    EXPECT_EQ(n.m.file("/n/2.MSG"), "123456");
}

TEST(MemoryDiskFaults, DevicesOfTheirOwn) {
    Node n;
    n.m.make_dir("/inbound", true);
    // The directory above the new name is on another device, so the rename is refused, and both
    // sides are checked to be unchanged.
    EXPECT_EQ(n.m.rename("/n/1.MSG", "/inbound/1.MSG", RenameMode::NO_REPLACE).code, EXDEV);
    EXPECT_EQ(n.files(), BEFORE);
    EXPECT_TRUE(n.m.names("/inbound").empty());
}

TEST(MemoryDiskFaults, ABlockingOpenOfAFifoIsToldNotWaitedFor) {
    Node n;
    n.m.make_fifo("/n/urnkeep.tim");
    // These flags do not ask for a non-blocking open, and nothing reads the FIFO. The open returns
    // at once with an error and is counted, so a test can find such a wait without hanging in it.
    EXPECT_EQ(n.m.open("/n/urnkeep.tim", WRITE_NEW_OR_EMPTY).status.code, EINTR);
    EXPECT_EQ(n.m.blocking_opens(), 1);
}

}  // namespace
}  // namespace urnkeep::platform

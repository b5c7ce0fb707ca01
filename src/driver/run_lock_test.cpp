#include "driver/run_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace urnkeep {
namespace {

std::vector<std::string> paths_of(const Config& cfg) {
    std::vector<std::string> out;
    for (const RunLockPath& p : run_lock_paths(cfg))
        out.push_back((p.named ? "named " : "") + p.path);
    return out;
}

// Which files a run locks: the named one, the netmail directory's own (so that robots that
// share it take turns however each names its lock) and the work directory's.
TEST(RunLockPaths, NamedNetmailAndWork) {
    using V = std::vector<std::string>;
    Config both;
    both.netmail_dir = "/fido/netmail\\";
    both.work_dir = "/srv/vote\\";
    EXPECT_EQ(paths_of(both), (V{"/fido/netmail\\urnkeep.lck", "/srv/vote\\urnkeep.lck"}));

    Config named = both;
    named.lock_path = "/run/lock/ftn.lck";
    EXPECT_EQ(paths_of(named), (V{"named /run/lock/ftn.lck", "/fido/netmail\\urnkeep.lck",
                                  "/srv/vote\\urnkeep.lck"}));

    Config empty_name = both;  // BUSYLOCK without its word
    empty_name.lock_path = "";
    EXPECT_EQ(paths_of(empty_name), paths_of(both));

    // No NETMAIL line, no work directory: the current directory's file.
    EXPECT_EQ(paths_of(Config{}), (V{"urnkeep.lck"}));
}

TEST(RunLockWait, FiveMinutesUnlessANumberOfSecondsIsSet) {
    struct Case {
        const char* value;
        long seconds;
    } cases[] = {{nullptr, 300}, {"", 300},      {"0", 0},
                 {"7", 7},       {"3600", 3600}, {"5m", 300},
                 {"-1", 300},    {" 7", 300},    {"99999999999999999999", 300}};
    for (const Case& c : cases) {
        test::ScopedEnv env("URNKEEP_LOCK_WAIT", c.value);
        EXPECT_EQ(run_lock_wait(), c.seconds) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace urnkeep

#include "driver/run_lock.h"

#include <algorithm>
#include <cmath>

#include "log/log.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

void say(RunContext& run, const std::string& text) {
    platform::console_write(text);
    log_text(run.log, text);
}

// Says why the run cannot go on, on standard error too (a scheduler's mail shows it); the run
// is to end with status 2.
RunStatus give_up(RunContext& run, const std::string& text) {
    say(run, text);
    platform::error_write(sformat("%s: %s", PROGRAM_NAME, text.c_str()));
    return RUN_CHECKING;
}

long whole_seconds(double s) {
    return static_cast<long>(std::lround(s));
}

}  // namespace

std::vector<RunLockPath> run_lock_paths(const Config& cfg) {
    std::string own = sformat("%s.lck", PROGRAM_NAME);
    std::vector<RunLockPath> paths;
    if (cfg.lock_path && !cfg.lock_path->empty()) paths.push_back({*cfg.lock_path, true});
    if (cfg.netmail_dir) paths.push_back({*cfg.netmail_dir + own, false});
    paths.push_back({cfg.work_dir.value_or("") + own, false});
    return paths;
}

long run_lock_wait() {
    return platform::lock_wait_setting().value_or(DEFAULT_LOCK_WAIT);
}

std::optional<RunStatus> take_run_lock(RunContext& run, long wait_seconds) {
    platform::FileSystem& fs = run.env.fs;
    // Every file opened is the run's from here on, so that it is closed however the run ends.
    std::vector<platform::LockFile>& files = run.locks;
    for (const RunLockPath& p : run_lock_paths(run.config)) {
        platform::LockOpenResult r = platform::open_lock_file(fs, p.path);
        if (!r.file) {
            if (r.failure == platform::LockOpenFailure::NO_DIRECTORY && !p.named) continue;
            return give_up(
                run, sformat("can't open the run lock %s: %s\n", r.host.c_str(), r.reason.c_str()));
        }
        bool known = std::any_of(files.begin(), files.end(), [&](const platform::LockFile& f) {
            return platform::same_file(f, *r.file);
        });
        if (known) {
            platform::close_lock_file(fs, *r.file);
        } else {
            files.push_back(*r.file);
        }
    }
    // One order for every run on the machine: whoever holds the first file may go on to the
    // next, and nobody holds a later one while waiting for an earlier one.
    std::sort(files.begin(), files.end(),
              [](const platform::LockFile& a, const platform::LockFile& b) {
                  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
              });

    const double start = platform::steady_seconds();
    for (const platform::LockFile& f : files) {
        std::string reason;
        platform::LockWait w = platform::lock_within(fs, f, 0, reason);
        if (w == platform::LockWait::TIMED_OUT) {
            double left = static_cast<double>(wait_seconds) - (platform::steady_seconds() - start);
            left = std::max(left, 0.0);
            say(run,
                sformat("waiting for the run lock %s, held by another run or the tosser (at most "
                        "%ld seconds)\n",
                        f.host.c_str(), whole_seconds(left)));
            w = platform::lock_within(fs, f, left, reason);
            long waited = whole_seconds(platform::steady_seconds() - start);
            if (w == platform::LockWait::TIMED_OUT) {
                return give_up(run,
                               sformat("gave up waiting for the run lock %s after %ld seconds\n",
                                       f.host.c_str(), waited));
            }
            if (w == platform::LockWait::TAKEN) {
                say(run,
                    sformat("took the run lock %s after %ld seconds\n", f.host.c_str(), waited));
            }
        }
        if (w == platform::LockWait::FAILED) {
            return give_up(
                run, sformat("can't take the run lock %s: %s\n", f.host.c_str(), reason.c_str()));
        }
    }
    return std::nullopt;
}

void release_run_lock(RunContext& run) {
    for (platform::LockFile& f : run.locks) platform::close_lock_file(run.env.fs, f);
    run.locks.clear();
}

}  // namespace urnkeep

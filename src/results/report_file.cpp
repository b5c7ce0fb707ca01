#include "results/report_file.h"

#include <cerrno>

#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"

namespace urnkeep {

bool open_report(RunContext& run, const std::string& path, ReportFile& r, bool keep_text) {
    r.path = path;
    r.text.clear();
    const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    if (!platform::create_temp_file(run.env, dir, 'q', r.out, r.temp, true)) {
        log_reason(run.log, path, errno);
        return false;
    }
    // What is posted is exactly what this run wrote, kept as it is written: the file is
    // never read back, by its name or any other.
    if (keep_text) r.out.keep_copy(&r.text);
    return true;
}

bool finish_report(RunContext& run, ReportFile& r) {
    if (!r.out.close() || !platform::replace_by(run.env.fs, r.temp, r.path)) {
        int err = errno;
        drop_report(run.env.fs, r);
        log_reason(run.log, r.path, err);
        return false;
    }
    return true;
}

void drop_report(platform::FileSystem& fs, ReportFile& r) {
    r.out.close();
    platform::remove_file(fs, r.temp);
}

}  // namespace urnkeep

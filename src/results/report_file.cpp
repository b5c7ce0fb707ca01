#include "results/report_file.h"

#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"

namespace urnkeep {

platform::Status open_report(RunContext& run, const std::string& path, ReportFile& r,
                             bool keep_text, bool text_mode) {
    r.path = path;
    r.text.clear();
    const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    if (platform::Status s =
            platform::create_temp_file(run.env, dir, 'q', r.out, r.temp, text_mode);
        !s.ok()) {
        log_failure(run.log, {}, s.about(path));
        return s.about(path);
    }
    // What is posted is exactly what this run wrote, kept as it is written: the file is
    // never read back, by its name or any other.
    if (keep_text) r.out.keep_copy(&r.text);
    return {};
}

platform::Status finish_report(RunContext& run, ReportFile& r) {
    platform::Status s = r.out.close();
    if (s.ok()) s = platform::replace_by(run.env.fs, r.temp, r.path);
    if (!s.ok()) {
        drop_report(run.env.fs, r);
        log_failure(run.log, {}, s.about(r.path));
    }
    return s.about(r.path);
}

void drop_report(platform::FileSystem& fs, ReportFile& r) {
    (void)r.out.close();  // not to be kept, whatever it holds
    (void)platform::remove_file(fs, r.temp);
}

}  // namespace urnkeep

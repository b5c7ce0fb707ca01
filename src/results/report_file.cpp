#include "results/report_file.h"

#include <cerrno>

#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"

namespace urnkeep {

bool open_report(const std::string& path, ReportFile& r, bool keep_text, bool text_mode) {
    r.path = path;
    r.text.clear();
    const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    if (!platform::create_temp_file(dir, 'q', r.out, r.temp, text_mode)) {
        int err = errno;
        log_reason(path, err);
        errno = err;  // the failure's reason, not the log's
        return false;
    }
    // What is posted is exactly what this run wrote, kept as it is written: the file is
    // never read back, by its name or any other.
    if (keep_text) r.out.keep_copy(&r.text);
    return true;
}

bool finish_report(ReportFile& r) {
    if (!r.out.close() || !platform::replace_by(r.temp, r.path)) {
        int err = errno;
        drop_report(r);
        log_reason(r.path, err);
        errno = err;
        return false;
    }
    return true;
}

void drop_report(ReportFile& r) {
    r.out.close();
    platform::remove_file(r.temp);
}

}  // namespace urnkeep

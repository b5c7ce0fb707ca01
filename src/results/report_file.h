// A report file written whole under a name of its own and then put in place by one rename, so
// that a reader of the report's name (the sysop, a mailer's file request, another run) sees the
// old report or the new one, never a file being rewritten.
#pragma once

#include <string>

#include "msgbase/run_state.h"
#include "platform/file_stream.h"

namespace urnkeep {

struct ReportFile {
    platform::FileStream out;  // text mode, unless opened otherwise
    std::string temp;          // the name it is written under
    std::string path;          // the name it takes when it is whole
    std::string text;          // what was written into it (before the CR LF line ends), if kept
};

// Creates the file that is to become `path`. With `keep_text`, everything written is kept in
// `text` as well. Without `text_mode`, the file is written as it is given ("\n" line ends). A
// failure, about `path`, is logged here ("<path>: <reason>"): the caller logs what it means for
// the report.
platform::Status open_report(RunContext& run, const std::string& path, ReportFile& r,
                             bool keep_text, bool text_mode = true);

// Closes the report and gives it its name. When a write failed or it could not be named, the
// old report, if any, stays, and nothing is left behind; the failure is logged as open_report
// logs it.
platform::Status finish_report(RunContext& run, ReportFile& r);

// Drops a report that is not to be kept.
void drop_report(platform::FileSystem& fs, ReportFile& r);

}  // namespace urnkeep

// The one-time listing of the message files of the netmail directory.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_system.h"

namespace urnkeep {

struct MsgList {
    // Bare 8.3 names, in the order the search returned them, each with the inode and the
    // modification time the listing found: what the scan tells new messages from old by.
    std::vector<platform::ListedFile> files;
    size_t cursor = 0;              // index of the next name `next_msg_path` hands out
    std::optional<size_t> highest;  // index of the name with the greatest message number
    std::string pattern;            // the pattern the list was built from
    std::string dir_prefix;         // put in front of a name to form its path
    std::string path;               // the path last handed out
    std::time_t listed_at = 0;      // the moment the directory was searched
    // The same moment by the clock the file system stamps its files with (they differ when the
    // run's clock is stopped: URNKEEP_CLOCK, a test's clock).
    std::time_t files_listed_at = 0;
};

// Lists the files matching `pattern` (the netmail directory followed by "*.MSG"), noting the
// moment by the environment's clock.
//
// The prefix of the paths is the pattern's drive and directory. A pattern without a directory
// takes the current directory. A pattern without a drive gets none: the file system has no
// drives, so the "current drive" of a relative pattern ("MAIL\*.MSG" gives "MAIL\") is left
// out and the path stays relative to the current directory.
// Without `with_times` the files are listed by name alone (described false), for a run that
// makes no scan.
std::optional<MsgList> build_msg_list(platform::Env& env, const std::string& pattern,
                                      bool with_times = true);
int msg_list_count(const MsgList& list);
// The bare name with the greatest message number, or none when nothing matched.
const std::string* msg_list_highest(const MsgList& list);
// The full path of the next listed message, or none when all have been handed out. The text
// is overwritten by the next call.
const std::string* next_msg_path(MsgList& list);
// What the listing found of the message that `next_msg_path` handed out last.
const platform::ListedFile& last_listed(const MsgList& list);
// True when the listing has handed out none of its paths yet.
bool msg_list_unwalked(const MsgList& list);

}  // namespace urnkeep

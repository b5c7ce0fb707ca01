// Reading the nodelist and the pointlist that a setting names, through the file system it is
// given: which file (the newest numbered one for a base name), its bytes, the reader, and the
// verdict on what was read. What the run does with a list that may not be used is decided
// elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "config/electorate.h"
#include "config/nodelist.h"
#include "config/nodelist_choice.h"
#include "config/pointlist.h"
#include "platform/file_system.h"

namespace urnkeep {

// A file larger than this is no list of a network (a zone's nodelist is a few megabytes) and
// is not read into memory.
inline constexpr int64_t LIST_FILE_MAX = int64_t{64} << 20;

struct LoadedNodelist {
    std::string path;     // the file that was read, or looked for
    ListVerdict verdict;  // its reason begins with the path when the list may not be used
    Nodelist list;
};

struct LoadedPointlist {
    std::string path;
    ListVerdict verdict;
    Pointlist list;
};

// `setting` is a host path: a file, or a base name (names_base) whose newest numbered file is
// read, or the file of that very name when there is no numbered one.
LoadedNodelist load_nodelist(platform::FileSystem& f, const std::string& setting,
                             const CalendarDate& today, int max_age_days = LIST_MAX_AGE_DAYS,
                             int16_t default_zone = 0);
LoadedPointlist load_pointlist(platform::FileSystem& f, const std::string& setting,
                               const CalendarDate& today, int max_age_days = LIST_MAX_AGE_DAYS);

// The lists that the control file's ELECTORATE setting names (its paths looked up as every path
// is), read and judged, and the electorate of those that may be used: what a run reads once,
// when the first request needs it, and what --check shows. Without the setting the nodelist is
// missing.
ListedElectorate load_electorate(platform::FileSystem& f, const Config& cfg,
                                 const CalendarDate& today);

}  // namespace urnkeep

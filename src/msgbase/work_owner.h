// The robot a work directory belongs to. Its journal, its MSGID serial files, its ledgers,
// reports and posted markers are named after nothing but the work directory and the election,
// so two robots (two control files with other addresses or other netmail directories) that
// share one would finish each other's journals, share serials and mix ledgers of elections
// that have the same name. The first run of a robot in a work directory therefore writes
// "urnkeep.own" there, naming the robot's address and netmail directory, and a run (and
// --check) of any other robot is refused with the reason.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

struct RunContext;

inline constexpr const char* OWNER_FILE = "urnkeep.own";

// "<work_dir>urnkeep.own"
std::string work_owner_path(const Config& cfg);
// True when the owner file is there: the robot has worked in this directory before.
bool work_owner_exists(platform::FileSystem& fs, const Config& cfg);

// The owner file's text for the robot of `cfg`, its netmail directory as `fs` spells it.
std::string owner_text(platform::FileSystem& fs, const Config& cfg);
// Why a robot of `cfg` must not work in a directory whose owner file holds `text`; none when it
// may. Decides only (`fs` spells the netmail directory).
std::optional<std::string> owner_problem(platform::FileSystem& fs, const Config& cfg,
                                         const std::string& text);

// The run's claim, under the run lock: looks at the owner file and, when there is none, writes
// it (after the serial files, so that a directory with an owner file always had them). None
// when the run may go on; else why not, for a refusal. A robot without an address, or a work
// directory that does not exist, claims nothing.
std::optional<std::string> claim_work_directory(RunContext& run);
// The same without writing anything, for --check.
std::optional<std::string> check_work_directory(platform::FileSystem& fs, const Config& cfg);

}  // namespace urnkeep

// What `--check` says of the nodelist and the pointlist that the ELECTORATE setting names, and
// of the elections that take their voters from them or confirm their ballots: the lists found,
// their dates and ages and how many they list; for each election the voters its lists let vote
// and its waiting ballots; a list that may not be used, problems in the lists' lines and a
// pending store that others can read, as problems. Reads, never writes.
#pragma once

#include <string>
#include <vector>

#include "config/control_file.h"
#include "config/electorate.h"
#include "platform/file_system.h"

namespace urnkeep {

// True when some election of `cfg` takes its voters from the lists (only then are they read).
bool uses_lists(const Config& cfg);

// The problems of the lists and of the pending stores.
std::vector<ControlProblem> check_node_lists(platform::FileSystem& fs, const ControlFileRead& read,
                                             const ListedElectorate& lists);

// The summary's lines of the lists ("nodelist ...", "pointlist ..."), each with its line end.
std::string lists_summary(const Config& cfg, const ListedElectorate& lists);

// The summary's words after "options" and the lines after them for one election: its voters by
// the lists, its pending ballots.
std::string list_options(const Election& e);
std::string listed_voters_line(const Election& e, const ListedElectorate& lists);
std::string pending_line(platform::FileSystem& fs, const Config& cfg, const Election& e);

}  // namespace urnkeep

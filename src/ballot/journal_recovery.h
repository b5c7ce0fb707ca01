// Finishing what a stopped run left half done, from the journal it left (reply_journal.h).
//
// Every entry is completed or the journal stays: a receipt whose ballot is whole in the ledger
// is given its name; any other reply still under its temporary name is removed and its request
// unmarked, so that the scan answers it afresh; a ballot line written in part is cut off; a move
// to another file system that was cut short loses its copy or its original. Only files of the
// robot's own temporary-name form, in the directory where the journal says they were made, are
// ever removed. A journal this run cannot finish (another layout, damage, an entry naming a file
// that is not the robot's, a call that fails) is left whole, and the scan must then answer
// nothing: a request it names may be marked received, and answering around it could lose its
// reply or give it two.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

struct RunContext;

struct JournalRecovery {
    bool complete = true;  // every entry was finished and the journal is gone
    int named = 0;         // replies given their names
    std::string problem;   // why it is not complete (logged already), one line
};

JournalRecovery complete_journal(RunContext& run);

// Why the next scan would refuse the journal it finds (another layout, damage, an entry naming
// a file that is not the robot's, a directory at its name), without touching anything; none
// when there is no journal or it can be finished. For --check.
std::optional<std::string> journal_problem(platform::FileSystem& fs, const Config& cfg);

}  // namespace urnkeep

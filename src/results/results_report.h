// The results report: the election's ballots listed under their choices, with counts and
// shares, in <work_dir><name>.RES.
#pragma once

#include <string>

#include "config/config.h"

namespace urnkeep {

// "<work_dir><name><ext>", the path of one of the election's files in the work directory.
std::string work_file(const Election& e, const char* ext);

// Rebuilds the election's .RES report, then its .QUO report; 1 when the results report was
// written to its end, 0 when it could not be created, the ledger could not be read or a write
// failed.
int mkresults(const Election& e);

}  // namespace urnkeep

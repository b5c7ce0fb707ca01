// The results report: the election's ballots listed under their choices, with counts and
// shares, in <work_dir><name>.RES.
#pragma once

#include <string>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "results/report_blocks.h"

namespace urnkeep {

// "<work_dir><name><ext>", the path of one of the election's files in the work directory.
std::string work_file(const Config& cfg, const Election& e, const char* ext);

// Rebuilds the election's .RES report, then its .QUO report; 1 when both were written to their
// end, 0 when the results report could not be created, the ledger could not be read, a write
// failed or the quorum report failed (so that nothing half built is posted).
// Both reports are written whole under names of their own and renamed into place; `texts`,
// when given, receives exactly what was written, for posting; `tally`, when given, receives
// what was counted, for the published pages.
struct ReportTexts {
    std::string results;
    std::string quorum;
};
int mkresults(RunContext& run, const Election& e, ReportTexts* texts = nullptr,
              ElectionTally* tally = nullptr);

}  // namespace urnkeep

// The quorum report: who took part in an election, one line per ballot sorted by address,
// in <work_dir><name>.QUO. Public and private elections give the same report.
#pragma once

#include <string>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "results/report_ledger.h"

namespace urnkeep {

// Rebuilds the election's .QUO report; 1 when written to its end.
int mkquorum(RunContext& run, const Election& e);
// The same from ballots already read from the ledger (by the results report).
// `text`, when given, receives exactly what was written.
int mkquorum(RunContext& run, const Election& e, const ReportBallots* ballots,
             std::string* text = nullptr);

// The order of two quorum records ("%-15.15s  %.35s\n"): their first 19 characters compared
// ignoring the case of a to z, so by the address as text, then by the first two letters of the
// name. Negative, zero or positive.
int quorum_order(const std::string& a, const std::string& b);

}  // namespace urnkeep

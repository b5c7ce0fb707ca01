// The ballots of an election's ledger as the two reports read them: every line whole, cut
// into its four fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ballot/ledger.h"
#include "config/config.h"

namespace urnkeep {

// False when the ledger cannot be opened (no ballot has been recorded yet).
bool load_ballots(const Election& e, std::vector<LedgerLine>& ballots);

// The reports' lines are put together without printf, for speed, but to the same bytes:
// the text as "%.<max>s" prints it (up to its first NUL, at most `max` characters) ...
std::string_view printf_text(const std::string& text, size_t max = std::string::npos);
// ... and appended left-justified in `width` columns, as "%-<width>s" does (never cut).
void append_padded(std::string& out, std::string_view text, size_t width);

}  // namespace urnkeep

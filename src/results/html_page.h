// The frame that every published page shares: a head with the mark of this system, a policy
// under which the page can fetch and run nothing (whatever its text holds), and one style.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "results/page_text.h"

namespace urnkeep {

// Everything up to and including "<body>"; `title` is HTML text, escaped already.
void append_page_start(PageText& out, std::string_view title);
// "</body></html>" and the last line end.
void append_page_end(PageText& out);

// The moment as a <time> element: "2026-06-15 12:00:00 UTC".
void append_time(PageText& out, std::time_t t);
// The moment in UTC as ISO 8601 has it: "2026-06-15T12:00:00Z".
std::string iso_utc(std::time_t t);

}  // namespace urnkeep

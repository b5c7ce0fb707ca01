// Finding elections and choices by name, and testing election dates against today.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

const std::string* find_choice(std::string_view text, const std::vector<std::string>& choices);
// The first election of the control file named `text`, letter case aside.
Election* find_election(std::string_view text);
// The same among `elections`.
const Election* find_election(std::string_view text, const std::vector<Election>& elections);

// Whether `voter` may vote in `e`: on its valid list and not on its rejected list.
bool may_vote(const Election& e, const NodeAddress& voter);

// Today is the calendar date of the current moment in UTC.
CalendarDate today();
// -1, 0 or 1 as `a` lies before, on or after `b` (year, month, day in turn).
int compare_dates(const CalendarDate& a, const CalendarDate& b);
bool on_or_after_today(const CalendarDate& date);
bool after_today(const CalendarDate& date);

// "%d.%02d.%02d"
std::string date_string(const CalendarDate& d);
// An election's voting period as every list and report shows it: "%d.%02d.%02d -> %d.%02d.%02d".
std::string date_range(const Election& e);

}  // namespace urnkeep

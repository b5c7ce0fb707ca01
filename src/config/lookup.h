// Finding elections and choices by name, and testing election dates against today.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

const std::string* find_choice(std::string_view text, const std::vector<std::string>& choices);
// The first election among `elections` named `text`, letter case aside.
const Election* find_election(std::string_view text, const std::vector<Election>& elections);

// Whether `voter` may vote in `e`: on its valid list and not on its rejected list.
bool may_vote(const Election& e, const NodeAddress& voter);

// The calendar date of the moment `now` in UTC: the day a ballot is judged by.
CalendarDate today(std::time_t now);
// -1, 0 or 1 as `a` lies before, on or after `b` (year, month, day in turn).
int compare_dates(const CalendarDate& a, const CalendarDate& b);
bool on_or_after_today(const CalendarDate& date, const CalendarDate& today);
bool after_today(const CalendarDate& date, const CalendarDate& today);

// "%d.%02d.%02d"
std::string date_string(const CalendarDate& d);
// An election's voting period as every list and report shows it: "%d.%02d.%02d -> %d.%02d.%02d".
std::string date_range(const Election& e);

}  // namespace urnkeep

// Which file a nodelist or pointlist setting names, and whether the list read from it may
// decide who votes.
//
// Lists are distributed as `NODELIST.nnn`, nnn the day of the year the list bears, and a node
// keeps the newest one. The newest is told by the names alone, each day dated as the last
// such day on or before today (plus the few days a list may arrive early): so NODELIST.004
// read on 2 January of a year is last year's, older than NODELIST.362, and read on 5 January
// it is the newer one. The header's date is not used to choose: a damaged newest list must be
// reported as such, not passed over for an older one that lets last month's electorate vote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/nodelist_text.h"

namespace urnkeep {

// How old a list may be and still decide who votes. FidoNet's lists come out every week: three
// weeks allow for two editions missed (a holiday, a feed down for a week), while a list that is
// older than that has missed three, the feed that brings it is broken, and nodes listed since
// would be refused and nodes taken out since admitted.
inline constexpr int LIST_MAX_AGE_DAYS = 21;

// True when a setting names a base name, to be completed with ".nnn": its last component has
// no extension ("nodelist", "/var/lib/ftn/NODELIST"), where "NODELIST.123" or "points.txt"
// names one file.
bool names_base(std::string_view path);

// The day of a name `base`.nnn (letter case aside; nnn three digits, 001 to 366), or 0 when the
// name is no such name.
int list_name_day(std::string_view name, std::string_view base);

// The newest of the names `base`.nnn among `names` (see above); of two names of the same day
// in other letter cases, the first in byte order. None when there is no such name.
std::optional<std::string> newest_numbered_list(const std::vector<std::string>& names,
                                                std::string_view base, const CalendarDate& today);

// A list chosen by the day in its name whose header bears another day holds another edition
// than its name says: a problem on its first line (its age is reckoned from its header).
void check_name_day(ListCheck& check, int name_day);

enum class ListState {
    CURRENT,     // it may decide who votes
    MISSING,     // no file of that name, nor any numbered one
    UNREADABLE,  // there, but it cannot be read
    DAMAGED,     // read, but it cannot be trusted (ListCheck::damage)
    TOO_OLD,     // sound, but older than the bound
};

struct ListVerdict {
    ListState state = ListState::MISSING;
    // Why it may not be used; for a current list read without a header, that it was not
    // checked; empty otherwise.
    std::string reason;
    CalendarDate date;  // the date of its header, 0, 0, 0 without one
    int age_days = 0;   // from that date to today
};

// The verdict on a list that was read whole.
ListVerdict judge_list(const ListCheck& check, const CalendarDate& today,
                       int max_age_days = LIST_MAX_AGE_DAYS);

// "current", "missing", "unreadable", "damaged", "too old"
const char* list_state_name(ListState state);

}  // namespace urnkeep

/*
 * Looks up elections and choices by name, applies an election's address lists to a voter, and
 * compares and prints dates. Both searches return a pointer into the caller's vector, or null
 * without a match, so the result lasts only as long as that vector is left unchanged.
 */
#include "config/lookup.h"

#include "config/address.h"
#include "config/text_scan.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace urnkeep {

CalendarDate today(std::time_t now) {
    // tm_year counts from 1900 and tm_mon from 0: 93 and 2 become 1993 and 3.
    std::tm tm = platform::utc_time(now);
    return {static_cast<int16_t>(tm.tm_year + 1900), static_cast<int16_t>(tm.tm_mon + 1),
            static_cast<int16_t>(tm.tm_mday)};
}

int compare_dates(const CalendarDate& a, const CalendarDate& b) {
    // The first field that differs decides: 1993.12.31 lies before 1994.01.01 by its year alone.
    int fields[3][2] = {{a.year, b.year}, {a.month, b.month}, {a.day, b.day}};
    for (auto& f : fields) {
        if (f[0] < f[1]) return -1;
        if (f[0] > f[1]) return 1;
    }
    return 0;
}

const std::string* find_choice(std::string_view text, const std::vector<std::string>& choices) {
    for (const std::string& c : choices) {
        if (equal_nocase(c, text)) return &c;
    }
    return nullptr;
}

const Election* find_election(std::string_view text, const std::vector<Election>& elections) {
    for (const Election& e : elections) {
        if (equal_nocase(e.name, text)) return &e;
    }
    return nullptr;
}

bool may_vote(const Election& e, const NodeAddress& voter) {
    // Unlike narrowed_in, this gives an empty valid list no special case.
    return address_in_list(voter, e.valid) && !address_in_list(voter, e.rejected);
}

bool on_or_after_today(const CalendarDate& date, const CalendarDate& today) {
    return compare_dates(date, today) >= 0;
}

bool after_today(const CalendarDate& date, const CalendarDate& today) {
    return compare_dates(date, today) > 0;
}

std::string date_string(const CalendarDate& d) {
    return sformat("%d.%02d.%02d", d.year, d.month, d.day);
}

std::string date_range(const Election& e) {
    return date_string(e.start_date) + " -> " + date_string(e.end_date);
}

}  // namespace urnkeep

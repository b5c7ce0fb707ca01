/*
 * Chooses a numbered list file by its name, then decides from the list's contents whether it may
 * be used. The choice reads the day out of each name, dates it relative to today and keeps the
 * latest. Once the chosen file has been read elsewhere, its check result is compared with the day
 * in the name and turned into a verdict with a reason.
 */
#include "config/nodelist_choice.h"

#include "config/lookup.h"
#include "platform/format.h"
#include "platform/letter_case.h"

namespace urnkeep {

bool names_base(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return !last.empty() && last.find('.') == std::string_view::npos;
}

// The length test comes first: it keeps the index of the dot in range and leaves exactly three
// characters for the loop.
int list_name_day(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 4 || name[base.size()] != '.' ||
        !equal_nocase(name.substr(0, base.size()), base))
        return 0;
    int day = 0;
    for (char c : name.substr(base.size() + 1)) {
        if (c < '0' || c > '9') return 0;
        day = day * 10 + (c - '0');
    }
    return day >= 1 && day <= 366 ? day : 0;
}

std::optional<std::string> newest_numbered_list(const std::vector<std::string>& names,
                                                std::string_view base, const CalendarDate& today) {
    std::optional<std::string> best;
    CalendarDate best_date;
    for (const std::string& name : names) {
        int day = list_name_day(name, base);
        if (day == 0) continue;
        CalendarDate date = list_day_date(day, today);
        // The first match gets order 1, so the still unset best_date is never compared. On equal
        // dates the smaller name wins, which makes the result independent of the order of the
        // names.
        int order = best ? compare_dates(date, best_date) : 1;
        if (order > 0 || (order == 0 && name < *best)) {
            best = name;
            best_date = date;
        }
    }
    return best;
}

void check_name_day(ListCheck& check, int name_day) {
    // Day 0 stands for a name that bears no day, so there is nothing to compare.
    if (name_day == 0 || !check.header || check.header->day_number == name_day) return;
    note(check.problems, 1,
         sformat("the file's name says day %03d, its header day %03d", name_day,
                 check.header->day_number));
}

ListVerdict judge_list(const ListCheck& check, const CalendarDate& today, int max_age_days) {
    ListVerdict v;
    if (check.damage) {
        v.state = ListState::DAMAGED;
        v.reason = check.damage->line > 0
                       ? sformat("line %d: %s", check.damage->line, check.damage->text.c_str())
                       : check.damage->text;
        return v;
    }
    if (!check.header) {
        // Only a pointlist may lack a header (a nodelist without one is damaged).
        v.state = ListState::CURRENT;
        v.reason = "no header: its date and check value could not be checked";
        return v;
    }
    v.date = list_header_date(*check.header, today);
    v.age_days = days_between(v.date, today);
    // With a bound of 21, 21 days pass and 22 do not. A header dated after today gives a negative
    // age, which passes too.
    if (v.age_days > max_age_days) {
        v.state = ListState::TOO_OLD;
        v.reason = sformat("dated %s (day %d), %d days ago: older than the %d days a list may be",
                           date_string(v.date).c_str(), check.header->day_number, v.age_days,
                           max_age_days);
        return v;
    }
    v.state = ListState::CURRENT;
    return v;
}

const char* list_state_name(ListState state) {
    switch (state) {
        case ListState::CURRENT:
            return "current";
        case ListState::MISSING:
            return "missing";
        case ListState::UNREADABLE:
            return "unreadable";
        case ListState::DAMAGED:
            return "damaged";
        case ListState::TOO_OLD:
            return "too old";
    }
    return "";
}

}  // namespace urnkeep

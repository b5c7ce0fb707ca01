#include "results/published_results.h"

#include "config/lookup.h"
#include "platform/letter_case.h"

namespace urnkeep {

PublishedState published_state(const Election& e, const CalendarDate& today, bool posted) {
    // Once posted, the results are the ones that went out; a later run never posts again.
    if (posted) return PublishedState::FINAL;
    if (compare_dates(today, e.start_date) < 0) return PublishedState::NOT_STARTED;
    if (compare_dates(today, e.end_date) <= 0) return PublishedState::OPEN;
    return PublishedState::OVER;
}

const char* state_name(PublishedState s) {
    switch (s) {
        case PublishedState::NOT_STARTED:
            return "not-started";
        case PublishedState::OPEN:
            return "open";
        case PublishedState::OVER:
            return "over";
        case PublishedState::FINAL:
            return "final";
    }
    return "open";
}

std::string published_base(std::string_view election_name) {
    static const char hex[] = "0123456789abcdef";
    std::string base;
    for (char ch : election_name) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (is_letter(ch) || (b >= '0' && b <= '9') || b == '-' || b == '_') {
            base += lower_letter(ch);
        } else {
            base += '~';
            base += hex[b >> 4];
            base += hex[b & 0xF];
        }
    }
    if (base.empty() || base == "index") base += '~';
    return base;
}

}  // namespace urnkeep

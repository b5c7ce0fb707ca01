#include "results/published_results.h"

#include <functional>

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

PlainTexts plain_texts(const ElectionTally& tally) {
    const ReportBallots& b = tally.ballots;
    PlainTexts plain;
    // Most ledgers hold nothing else at all: one look at the whole text does for every line.
    const bool all = escape_free_lines(b.text);
    plain.ballots.assign(b.size(), all);
    for (size_t i = 0; i < b.size() && !all; ++i) {
        const ReportBallots::Line& l = b.lines[i];
        plain.ballots[i] = escape_free(std::string_view(b.text).substr(l.start, l.length));
    }
    // A written-in choice names its block with the text of the first ballot the block lists,
    // whose whole line has been looked at already.
    const Blocks& blocks = tally.blocks;
    plain.blocks.resize(blocks.names.size());
    for (size_t k = 0; k < plain.blocks.size(); ++k) {
        const std::string_view name = blocks.names[k];
        const uint32_t first = blocks.group(k).first;
        if (first != NO_BALLOT) {
            const ReportBallots::Line& l = b.lines[first];
            const char* line = b.text.data() + l.start;
            // std::less orders pointers into different objects too (a choice of the election).
            const std::less<const char*> before;
            if (!before(name.data(), line) && !before(line + l.length, name.data() + name.size())) {
                plain.blocks[k] = plain.ballots[first];
                continue;
            }
        }
        plain.blocks[k] = escape_free(name);
    }
    return plain;
}

std::vector<std::string> published_names(const std::vector<Election>& all) {
    std::vector<std::string> names{INDEX_PAGE};
    for (const Election& e : all) {
        std::string base = published_base(e.name);
        names.push_back(base + ".html");
        names.push_back(base + ".json");
    }
    return names;
}

std::string_view published_mark(std::string_view name) {
    return name.ends_with(".json") ? JSON_MARK : PAGE_MARK;
}

}  // namespace urnkeep

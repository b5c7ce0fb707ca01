#include "results/results_report.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "config/lookup.h"
#include "config/text_scan.h"
#include "msgbase/canned_text.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "results/quorum_report.h"
#include "results/report_blocks.h"
#include "results/report_file.h"
#include "results/report_ledger.h"

namespace urnkeep {

namespace {

// The total line of a block, from its count and share; the lines of small counts, which most
// blocks of an election with many write-ins have, are formatted once.
struct TotalLines {
    explicit TotalLines(size_t ballots) : shares(ballots) {}
    ShareTexts shares;
    std::vector<std::string> small = std::vector<std::string>(64);
    std::string line(unsigned long count) {
        if (count < small.size() && !small[count].empty()) return small[count];
        std::string text = "==================== Total " + std::to_string(count) + " (" +
                           shares.text(count) + "%)";
        if (count < small.size()) small[count] = text;
        return text;
    }
};

}  // namespace

std::string work_file(const Config& cfg, const Election& e, const char* ext) {
    return cfg.work_dir.value_or("") + e.name + ext;
}

int mkresults(RunContext& run, const Election& e, ReportTexts* texts, ElectionTally* tally) {
    platform::FileSystem& fs = run.env.fs;
    ReportFile report;
    if (!open_report(run, work_file(run.config, e, ".RES"), report, texts || tally).ok()) return 0;
    platform::FileStream& out = report.out;

    bool is_private = e.flags & ELECTION_PRIVATE;
    out.write(sformat("=== %-8s  %s  %s  [%s]\n\n", e.name.c_str(), is_private ? "(Pvt)" : "     ",
                      date_range(e).c_str(), e.area ? e.area->c_str() : "(null)"));

    const size_t heading_start = report.text.size();
    if (!include_text(fs, out, e.results_text) && !include_text(fs, out, e.info_text))
        out.write("no information available for these results.\ncontact urnkeep coordinator\n");
    if (tally) {
        // The heading exactly as the report has it, note lines included; the rest of the
        // text is kept only for posting.
        tally->heading = report.text.substr(heading_start);
        if (!texts) {
            out.keep_copy(nullptr);
            report.text.clear();
        }
    }
    out.write("\n");

    // The ballots and their blocks are built in the tally when one is asked for: the blocks
    // point into the ballots' text, which must not move.
    ElectionTally own;
    ElectionTally& t = tally ? *tally : own;
    ReportBallots& ballots = t.ballots;
    if (!ballots_loaded(run, work_file(run.config, e, ".VOT"), ballots)) {
        drop_report(fs, report);
        return 0;
    }
    t.blocks = group_ballots(e, ballots);
    const Blocks& blocks = t.blocks;

    ReportPiece piece(out);
    std::string& text = piece.text;
    TotalLines totals{ballots.size()};
    for (size_t k = 0; k < blocks.names.size(); ++k) {
        text += "*****  ";
        text += printf_text(blocks.names[k]);
        piece.end_line();
        const Group& group = blocks.groups[blocks.group_of[k]];
        for (uint32_t i = group.first; i != NO_BALLOT; i = blocks.next[i]) {
            BallotFields b = ballots.printed(i);
            // "%s\n" with the password, or "%-37s %s (%s)\n" with name, address, password.
            if (!is_private) {
                append_padded(text, b.name, 37);
                text += ' ';
                text += b.address;
                text += " (";
            }
            text += b.password;
            if (!is_private) text += ')';
            piece.end_line();
        }
        text += totals.line(group.count);
        piece.end_line();
        piece.end_line();
    }
    piece.flush();

    // A report cut short by a full disk is not a report: it must not be posted. Nor may a
    // results report go out with a quorum report that failed (empty, or cut short).
    if (!finish_report(run, report).ok()) return 0;
    if (texts) texts->results = std::move(report.text);
    return mkquorum(run, e, &ballots, texts ? &texts->quorum : nullptr) ? 1 : 0;
}

}  // namespace urnkeep

#include "results/results_report.h"

#include <utility>
#include <vector>

#include "config/text_scan.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "reply/reply_body.h"
#include "results/quorum_report.h"
#include "results/report_file.h"
#include "results/report_ledger.h"

namespace urnkeep {

namespace {

constexpr const char* NULL_BLOCK = "(null)";

bool in_blocks(const std::vector<std::string>& blocks, const std::string& choice) {
    for (const std::string& b : blocks) {
        if (equal_nocase(b, choice)) return true;
    }
    return false;
}

// Whether a ballot is listed under the block: its choice names the block, ignoring case, or
// the block is "(null)" and the choice names no block at all.
bool belongs(const std::string& block, const std::string& choice,
             const std::vector<std::string>& blocks) {
    if (equal_nocase(choice, block)) return true;
    return equal_nocase(block, NULL_BLOCK) && !in_blocks(blocks, choice);
}

}  // namespace

std::string work_file(const Election& e, const char* ext) {
    return config().work_dir.value_or("") + e.name + ext;
}

int mkresults(const Election& e, ReportTexts* texts) {
    ReportFile report;
    if (!open_report(work_file(e, ".RES"), report, texts != nullptr)) return 0;
    platform::FileStream& out = report.out;

    bool is_private = e.flags & ELECTION_PRIVATE;
    out.write(sformat("=== %-8s  %s  %d.%02d.%02d -> %d.%02d.%02d  [%s]\n\n", e.name.c_str(),
                      is_private ? "(Pvt)" : "     ", e.start_date.year, e.start_date.month,
                      e.start_date.day, e.end_date.year, e.end_date.month, e.end_date.day,
                      e.area ? e.area->c_str() : "(null)"));

    if (!include_text(out, e.results_text) && !include_text(out, e.info_text))
        out.write("no information available for these results.\ncontact urnkeep coordinator\n");
    out.write("\n");

    std::vector<std::string> blocks = e.choices;
    if (e.flags & ELECTION_NULL_OK) blocks.push_back(NULL_BLOCK);

    std::vector<LedgerLine> ballots;
    if (!load_ballots(e, ballots)) {
        drop_report(report);
        return 0;
    }
    if (e.flags & ELECTION_UNLISTED_OK) {
        for (const LedgerLine& b : ballots) {
            if (!in_blocks(blocks, b.choice)) blocks.push_back(b.choice);
        }
    }

    std::string line;
    for (const std::string& block : blocks) {
        out.write(sformat("*****  %s\n", block.c_str()));
        unsigned long count = 0;
        for (const LedgerLine& b : ballots) {
            if (!belongs(block, b.choice, blocks)) continue;
            ++count;
            // "%s\n" with the password, or "%-37s %s (%s)\n" with name, address, password.
            line.clear();
            if (!is_private) {
                append_padded(line, printf_text(b.name), 37);
                line += ' ';
                line.append(printf_text(b.address));
                line += " (";
            }
            line.append(printf_text(b.password));
            line += is_private ? "\n" : ")\n";
            out.write(line);
        }
        // An empty ledger has no share to give: every block shows 0.00%.
        double share = ballots.empty() ? 0.0 : 100.0 * count / ballots.size();
        out.write(sformat("==================== Total %lu (%.2f%%)\n\n", count, share));
    }

    // A report cut short by a full disk is not a report: it must not be posted. Nor may a
    // results report go out with a quorum report that failed (empty, or cut short).
    if (!finish_report(report)) return 0;
    if (texts) texts->results = std::move(report.text);
    return mkquorum(e, &ballots, texts ? &texts->quorum : nullptr) ? 1 : 0;
}

}  // namespace urnkeep

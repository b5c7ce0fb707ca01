// The ballots of an election's ledger as the two reports read them: every line whole, cut
// into its four fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace urnkeep {

// One ballot's fields, pointing into the text of its ledger.
struct BallotFields {
    std::string_view choice, name, address, password;
};

// The ledger's lines, read whole however long, with their text held once: a ledger of a
// million ballots takes little more than its own size.
struct ReportBallots {
    std::string text;  // every line, each followed by "\n"
    struct Line {
        size_t start;     // in `text`
        uint32_t cut[3];  // the line's first three spaces (its length where it has fewer)
        uint32_t length;
    };
    std::vector<Line> lines;
    bool has_nul = false;  // some line holds a NUL

    size_t size() const { return lines.size(); }
    bool empty() const { return lines.empty(); }
    // A line cut at its first three spaces; fields without a space before them are empty.
    BallotFields fields(size_t i) const;
    // The same, each field as "%s" prints it: up to its first NUL.
    BallotFields printed(size_t i) const;
};

// Reads the ledger at `path` whole. A failure when it cannot be opened (nothing under the name:
// no ballot has been recorded yet), when a read fails part way (a report of the ballots read so
// far would be a wrong result), or when it is too large to be counted (a line of 4 GiB, or 4
// thousand million lines).
platform::Status load_ballots(platform::FileSystem& fs, const std::string& path,
                              ReportBallots& ballots);
// The same failure as the reports take it: nothing to say when there is no ledger yet, logged
// (and so counted as work left) when there is one that could not be read.
bool ballots_loaded(RunContext& run, const std::string& path, ReportBallots& ballots);

// A report's lines, gathered into pieces of some 64 KiB and written through the text mode in
// one write each, since the lines are short and many.
struct ReportPiece {
    explicit ReportPiece(platform::FileStream& file) : out(file) {}
    platform::FileStream& out;
    std::string text;
    void end_line() {
        text += '\n';
        if (text.size() >= 65536) flush();
    }
    void flush();
};

// The reports' lines are put together without printf, for speed, but to the same bytes:
// the text as "%.<max>s" prints it (up to its first NUL, at most `max` characters) ...
std::string_view printf_text(std::string_view text, size_t max = std::string::npos);
// ... and appended left-justified in `width` columns, as "%-<width>s" does (never cut).
void append_padded(std::string& out, std::string_view text, size_t width);

}  // namespace urnkeep

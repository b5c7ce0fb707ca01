#include "results/report_ledger.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file_stream.h"

namespace urnkeep {

BallotFields ReportBallots::fields(size_t i) const {
    const Line& l = lines[i];
    std::string_view line(text.data() + l.start, l.length);
    auto from = [&](uint32_t cut) { return std::min<size_t>(cut + size_t{1}, l.length); };
    return {line.substr(0, l.cut[0]), line.substr(from(l.cut[0]), l.cut[1] - from(l.cut[0])),
            line.substr(from(l.cut[1]), l.cut[2] - from(l.cut[1])), line.substr(from(l.cut[2]))};
}

BallotFields ReportBallots::printed(size_t i) const {
    BallotFields f = fields(i);
    if (has_nul) {
        for (std::string_view* v : {&f.choice, &f.name, &f.address, &f.password})
            *v = printf_text(*v);
    }
    return f;
}

platform::Status load_ballots(platform::FileSystem& fs, const std::string& path,
                              ReportBallots& ballots) {
    ballots = ReportBallots{};
    platform::FileStream in;
    if (platform::Status s = in.open(fs, path, platform::OpenMode::READ, true); !s.ok()) return s;
    // The lines are gathered first, so that their table is made once at its size and never
    // copied while it grows. The text takes at most the file's bytes (CRs are dropped), and one
    // more for a last line that has no line end.
    std::string& text = ballots.text;
    long size = in.size();
    if (size > 0) text.reserve(static_cast<size_t>(size) + 1);
    std::string line;
    size_t count = 0;
    while (in.read_line(line)) {
        if (line.size() >= UINT32_MAX || count == UINT32_MAX - 1)
            return platform::Status{EFBIG, path};
        text += line;
        text += '\n';
        ++count;
    }
    // The lines end where a read failed as well as at the end of the file.
    if (platform::Status s = in.status(); !s.ok()) return s.about(path);
    (void)in.close();  // only read

    ballots.has_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    ballots.lines.reserve(count);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);  // every line has one
        ReportBallots::Line l{start, {}, static_cast<uint32_t>(end - start)};
        const char* at = text.data() + start;
        const char* stop = text.data() + end;
        for (uint32_t& cut : l.cut) {
            auto* sp =
                at < stop
                    ? static_cast<const char*>(std::memchr(at, ' ', static_cast<size_t>(stop - at)))
                    : nullptr;
            if (!sp) sp = stop;
            cut = static_cast<uint32_t>(sp - (text.data() + start));
            at = sp + 1;
        }
        ballots.lines.push_back(l);
        start = end + 1;
    }
    return {};
}

bool ballots_loaded(RunContext& run, const std::string& path, ReportBallots& ballots) {
    platform::Status s = load_ballots(run.env.fs, path, ballots);
    if (!s.ok() && !platform::name_missing(s)) log_failure(run.log, {}, s);
    return s.ok();
}

void ReportPiece::flush() {
    out.write(text);
    text.clear();
}

std::string_view printf_text(std::string_view text, size_t max) {
    return text.substr(0, std::min(text.find('\0'), max));
}

void append_padded(std::string& out, std::string_view text, size_t width) {
    out.append(text);
    if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace urnkeep

#include "results/published_file.h"

#include <cerrno>

#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "results/packet.h"
#include "results/report_file.h"
#include "results/results_index.h"
#include "results/results_json.h"
#include "results/results_page.h"

namespace urnkeep {

namespace {

constexpr size_t MARK_WINDOW = 512;

}  // namespace

std::string replace_problem(const std::string& path, std::string_view mark) {
    switch (platform::entry_kind(path)) {
        case platform::EntryKind::NONE:
            return "";
        case platform::EntryKind::REGULAR:
            break;
        default:
            return "not replaced: it is not a file that urnkeep wrote";
    }
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, false))
        return "not replaced: " + platform::error_text(errno);
    std::string head(MARK_WINDOW, '\0');
    head.resize(in.read_bytes(head.data(), head.size()));
    in.close();
    if (head.find(mark) == std::string::npos)
        return "not replaced: it is not a file that urnkeep wrote";
    return "";
}

std::string publish_file(const std::string& dir, const std::string& name, std::string_view mark,
                         const std::function<void(ReportPiece&)>& render) {
    const std::string path = dir + name;
    auto refused = [&](const std::string& why) {
        std::string problem = path + ": " + why;
        log_text(problem + "\n");
        return problem;
    };
    // Looked at before the work and again just before the rename, which replaces whatever has
    // the name by then.
    if (std::string why = replace_problem(path, mark); !why.empty()) return refused(why);
    ReportFile file;
    if (!open_report(path, file, false, false)) return path + ": " + platform::error_text(errno);
    ReportPiece piece(file.out);
    render(piece);
    piece.flush();
    if (std::string why = replace_problem(path, mark); !why.empty()) {
        drop_report(file);
        return refused(why);
    }
    if (!finish_report(file)) return path + ": " + platform::error_text(errno);
    return "";
}

std::vector<IndexEntry> index_entries(const std::string& dir, const std::vector<Election>& all,
                                      const CalendarDate& today, const PublishedResults& r) {
    std::vector<IndexEntry> entries;
    for (const Election& e : all) {
        IndexEntry entry{&e, r.state,
                         platform::file_exists(dir + published_base(e.name) + ".html")};
        if (&e != &r.election)
            entry.state = published_state(e, today, platform::file_exists(posted_marker_path(e)));
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> publish_results(const std::string& dir, const PublishedResults& r,
                                         const std::vector<Election>& all,
                                         const CalendarDate& today) {
    std::vector<std::string> problems;
    auto keep = [&](std::string problem) {
        if (!problem.empty()) problems.push_back(std::move(problem));
    };
    const std::string base = published_base(r.election.name);
    // The JSON first, which the page links to.
    keep(publish_file(dir, base + ".json", JSON_MARK,
                      [&](ReportPiece& out) { render_results_json(r, out); }));
    keep(publish_file(dir, base + ".html", PAGE_MARK,
                      [&](ReportPiece& out) { render_results_page(r, out); }));
    std::vector<IndexEntry> entries = index_entries(dir, all, today, r);
    keep(publish_file(dir, INDEX_PAGE, PAGE_MARK, [&](ReportPiece& out) {
        render_results_index(entries, r.built, r.coding, out);
    }));
    return problems;
}

}  // namespace urnkeep

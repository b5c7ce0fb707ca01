#include "results/published_file.h"

#include <cerrno>

#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/temp_file.h"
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
                         const std::function<void(PageText&)>& render) {
    const std::string path = dir + name;
    auto refused = [&](const std::string& why) {
        std::string problem = path + ": " + why;
        log_text(problem + "\n");
        return problem;
    };
    auto failed = [&](int err) {
        log_reason(path, err);
        return path + ": " + platform::error_text(err);
    };
    // Looked at before the work, so that a foreign file costs none; looked at again once the
    // new file has the name, since someone may have put a file there meanwhile.
    if (std::string why = replace_problem(path, mark); !why.empty()) return refused(why);
    ReportFile file;
    if (!open_report(path, file, false, false)) return path + ": " + platform::error_text(errno);
    PageText piece(file.out);
    render(piece);
    piece.flush();
    if (!file.out.close()) {
        int err = errno;
        drop_report(file);
        return failed(err);
    }
    // The names are exchanged rather than the old file renamed over: what had the name can be
    // looked at then, and put back when it is not this system's. (On ext4 the exchange also
    // spares the flush that a rename over a file sets off, which would double the time -r
    // takes for a large election. A page is not forced to disk: after a power failure the
    // next -r rebuilds it.)
    switch (platform::exchange_into(file.temp, path)) {
        case platform::ExchangeResult::PLACED:
            return "";
        case platform::ExchangeResult::EXCHANGED: {
            std::string why = replace_problem(file.temp, mark);
            if (why.empty()) {
                platform::remove_file(file.temp);  // the old file
                return "";
            }
            // Someone else's file: it gets its name back, and the new file goes.
            switch (platform::exchange_into(file.temp, path)) {
                case platform::ExchangeResult::EXCHANGED:
                    platform::remove_file(file.temp);
                    return refused(why);
                case platform::ExchangeResult::PLACED:  // the new file had gone meanwhile
                    return refused(why);
                default: {
                    int err = errno;
                    log_reason(path, err);
                    return refused("replaced a file that urnkeep did not write, which is now " +
                                   file.temp + ": " + platform::error_text(err));
                }
            }
        }
        case platform::ExchangeResult::UNSUPPORTED:
            if (std::string why = replace_problem(path, mark); !why.empty()) {
                platform::remove_file(file.temp);
                return refused(why);
            }
            if (platform::replace_by(file.temp, path)) return "";
            break;
        case platform::ExchangeResult::FAILED:
            break;
    }
    int err = errno;
    platform::remove_file(file.temp);
    return failed(err);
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

std::vector<std::string> publish_results(const std::string& dir, const PublishedResults& given,
                                         const std::vector<Election>& all,
                                         const CalendarDate& today) {
    const PlainTexts plain = plain_texts(given.tally);
    PublishedResults r = given;
    r.plain = &plain;
    std::vector<std::string> problems;
    auto keep = [&](std::string problem) {
        if (!problem.empty()) problems.push_back(std::move(problem));
    };
    const std::string base = published_base(r.election.name);
    // The JSON first, which the page links to.
    keep(publish_file(dir, base + ".json", JSON_MARK,
                      [&](PageText& out) { render_results_json(r, out); }));
    keep(publish_file(dir, base + ".html", PAGE_MARK,
                      [&](PageText& out) { render_results_page(r, out); }));
    std::vector<IndexEntry> entries = index_entries(dir, all, today, r);
    keep(publish_file(dir, INDEX_PAGE, PAGE_MARK, [&](PageText& out) {
        render_results_index(entries, r.built, r.coding, out);
    }));
    return problems;
}

}  // namespace urnkeep

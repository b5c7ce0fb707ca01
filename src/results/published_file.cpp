#include "results/published_file.h"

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

constexpr const char* FOREIGN = "not replaced: it is not a file that urnkeep wrote";

// The failure as a problem of the list: "path: reason", logged as well.
std::string failed(RunContext& run, const platform::Status& s) {
    log_failure(run.log, {}, s);
    return s.message();
}

// Someone else's file had the name after all and was put in the new file's place: it gets its
// name back, and the new file goes.
std::string give_back(RunContext& run, const std::string& temp, const std::string& path,
                      const std::function<std::string(const std::string&)>& refused,
                      const std::string& why) {
    platform::Result<platform::ExchangeResult> back =
        platform::exchange_into(run.env.fs, temp, path);
    switch (back.value) {
        case platform::ExchangeResult::EXCHANGED:
            (void)platform::remove_file(run.env.fs, temp);  // a name no search matches
            return refused(why);
        case platform::ExchangeResult::PLACED:  // the new file had gone meanwhile
            return refused(why);
        default:
            break;
    }
    platform::Status s = back.ok() ? platform::Status{EINVAL, path} : back.status;
    log_failure(run.log, {}, s);
    return refused("replaced a file that urnkeep did not write, which is now " + temp + ": " +
                   s.text());
}

// Gives the written file `temp` the name `path`. The names are exchanged rather than the old
// file renamed over: what had the name can be looked at then, and put back when it is not this
// system's. (On ext4 the exchange also spares the flush that a rename over a file sets off,
// which would double the time -r takes for a large election. A page is not forced to disk:
// after a power failure the next -r rebuilds it.) "" when it has the name, else the problem.
std::string put_in_place(RunContext& run, const std::string& temp, const std::string& path,
                         std::string_view mark,
                         const std::function<std::string(const std::string&)>& refused) {
    platform::FileSystem& fs = run.env.fs;
    platform::Result<platform::ExchangeResult> placed = platform::exchange_into(fs, temp, path);
    platform::Status s = placed.status;
    switch (placed.value) {
        case platform::ExchangeResult::PLACED:
            return "";
        case platform::ExchangeResult::EXCHANGED:
            if (std::string why = replace_problem(fs, temp, mark); !why.empty())
                return give_back(run, temp, path, refused, why);
            (void)platform::remove_file(fs, temp);  // the old file, a name no search matches
            return "";
        case platform::ExchangeResult::UNSUPPORTED:
            if (std::string why = replace_problem(fs, path, mark); !why.empty()) {
                (void)platform::remove_file(fs, temp);
                return refused(why);
            }
            s = platform::replace_by(fs, temp, path);
            if (s.ok()) return "";
            break;
        case platform::ExchangeResult::FAILED:
            break;
    }
    // The clean-up's own failure would hide the reason: it leaves a name no search matches.
    (void)platform::remove_file(fs, temp);
    return failed(run, s.about(path));
}

}  // namespace

std::string replace_problem(platform::FileSystem& fs, const std::string& path,
                            std::string_view mark) {
    switch (platform::entry_kind(fs, path)) {
        case platform::EntryKind::NONE:
            return "";
        case platform::EntryKind::REGULAR:
            break;
        default:
            return FOREIGN;
    }
    platform::FileStream in;
    if (platform::Status s = in.open(fs, path, platform::OpenMode::READ, false); !s.ok())
        return "not replaced: " + s.text();
    std::string head(MARK_WINDOW, '\0');
    head.resize(in.read_bytes(head.data(), head.size()));
    (void)in.close();  // read only: nothing to lose
    if (head.find(mark) == std::string::npos) return FOREIGN;
    return "";
}

std::string publish_file(RunContext& run, const std::string& dir, const std::string& name,
                         std::string_view mark, const std::function<void(PageText&)>& render) {
    platform::FileSystem& fs = run.env.fs;
    const std::string path = dir + name;
    auto refused = [&](const std::string& why) {
        std::string problem = path + ": " + why;
        log_text(run.log, problem + "\n");
        note_failure(run.log, problem);  // the work is not done: said and counted
        return problem;
    };
    // Looked at before the work, so that a foreign file costs none; looked at again once the
    // new file has the name, since someone may have put a file there meanwhile.
    if (std::string why = replace_problem(fs, path, mark); !why.empty()) return refused(why);
    ReportFile file;
    // open_report has logged its failure.
    if (platform::Status s = open_report(run, path, file, false, false); !s.ok())
        return s.message();
    PageText piece(file.out);
    render(piece);
    piece.flush();
    if (platform::Status s = file.out.close(); !s.ok()) {
        drop_report(fs, file);
        return failed(run, s.about(path));
    }
    return put_in_place(run, file.temp, path, mark, refused);
}

std::vector<IndexEntry> index_entries(RunContext& run, const std::string& dir,
                                      const std::vector<Election>& all, const CalendarDate& today,
                                      const PublishedResults& r) {
    platform::FileSystem& fs = run.env.fs;
    std::vector<IndexEntry> entries;
    for (const Election& e : all) {
        IndexEntry entry{&e, r.state,
                         platform::file_exists(fs, dir + published_base(e.name) + ".html")};
        if (&e != &r.election)
            entry.state = published_state(
                e, today, platform::file_exists(fs, posted_marker_path(run.config, e)));
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> publish_results(RunContext& run, const std::string& dir,
                                         const PublishedResults& given,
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
    keep(publish_file(run, dir, base + ".json", JSON_MARK,
                      [&](PageText& out) { render_results_json(r, out); }));
    keep(publish_file(run, dir, base + ".html", PAGE_MARK,
                      [&](PageText& out) { render_results_page(r, out); }));
    std::vector<IndexEntry> entries = index_entries(run, dir, all, today, r);
    keep(publish_file(run, dir, INDEX_PAGE, PAGE_MARK, [&](PageText& out) {
        render_results_index(entries, r.built, r.coding, out);
    }));
    return problems;
}

}  // namespace urnkeep

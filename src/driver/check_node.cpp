/*
 * Compares what the control file names with what is on the disk and reports the result.
 * check_control_file drives it: problems from reading the control file are joined by those of the
 * named paths, of the files a run works with and of the node lists, then sorted and written to
 * standard error before the summary goes to the console. Each check returns its problems instead
 * of stopping at the first, so one call shows them together. Searches inside the netmail directory
 * come after a test that the directory itself can be used.
 */
#include "driver/check_node.h"

#include <algorithm>
#include <climits>

#include "ballot/journal_recovery.h"
#include "config/address.h"
#include "config/lookup.h"
#include "driver/check_lists.h"
#include "driver/load_control.h"
#include "driver/load_nodelist.h"
#include "driver/node_files.h"
#include "msgbase/msg_header.h"
#include "msgbase/msgid_serial.h"
#include "msgbase/scan.h"
#include "msgbase/work_owner.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/environment.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "results/packet.h"
#include "results/published_file.h"
#include "results/results_report.h"
#include "results/voter_text.h"

namespace urnkeep {

namespace {

// The directory part of a file path, "." when it has none.
std::string directory_of(const std::string& path) {
    // A separator at position 0 is kept, because cutting it off would leave an empty path:
    // "/run.log" gives "/", while "spool/run.log" gives "spool".
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos) return ".";
    return sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
}

// Lines of a ledger: its ballots. Zero when there is none yet.
int ballots_in(platform::FileSystem& fs, const std::string& path) {
    platform::FileStream in;
    if (!in.open(fs, path, platform::OpenMode::READ, true).ok()) return 0;
    int n = 0;
    std::string line;
    while (in.read_line(line)) {
        // Empty lines are left out, so an extra line end adds no ballot.
        if (!line.empty()) ++n;
    }
    return n;
}

// The messages in the netmail directory that a scan passes over for their Sent mark alone: the
// requests that PROCESSSENT would let in. Each header is only read.
int sent_requests_passed_over(platform::FileSystem& fs, const Config& cfg) {
    // With the flag set no message is passed over for its mark, so there is nothing to count. Past
    // this point netmail_dir is dereferenced, so the caller must have made sure that it is set.
    if (cfg.flags & FLAG_PROCESS_SENT) return 0;
    int n = 0;
    // Names are joined to the directory without a separator, so netmail_dir must already end with
    // one.
    for (const std::string& name : platform::dir_search(fs, *cfg.netmail_dir + "*.MSG")) {
        platform::FileStream in;
        if (!in.open(fs, *cfg.netmail_dir + name, platform::OpenMode::READ, false).ok()) continue;
        uint8_t head[MSG_HEADER_SIZE];
        // A file shorter than a full header cannot be decoded and is not counted; nor is one that
        // does not open.
        if (in.read_at(0, head, sizeof head) != sizeof head) continue;
        if (for_the_robot(decode_header(head), cfg) == ForTheRobot::SENT_PASSED_OVER) ++n;
    }
    return n;
}

// The order of the tests matters: a posted marker wins over the dates. The first and the last day
// both belong to the election, so one from 1 to 5 March is open on the 5th and over on the 6th.
const char* state_today(platform::Env& env, const Config& cfg, const Election& e) {
    const CalendarDate day = today(env.clock.now());
    if (platform::file_exists(env.fs, posted_marker_path(cfg, e))) return "posted";
    if (!on_or_after_today(e.end_date, day)) return "over";
    if (after_today(e.start_date, day)) return "not started";
    return "open";
}

std::string text_or_none(const std::optional<std::string>& t) {
    return t ? written_dir(*t) : std::string("(none)");
}

// The whole summary is gathered in one string and written at the end.
void print_summary(platform::Env& env, const Config& cfg, const ControlFileRead& read,
                   const ListedElectorate& lists) {
    std::string s;
    s += "address  " + (cfg.my_address ? address_text(*cfg.my_address) : "(none)") + "\n";
    s += "netmail  " + text_or_none(cfg.netmail_dir) + "\n";
    s += "work     " + text_or_none(cfg.work_dir) + "\n";
    s += "inbound  " + text_or_none(cfg.inbound_dir) + "\n";
    s += "move     " + text_or_none(cfg.move_dir) + "\n";
    s += "log      " + text_or_none(cfg.log_path) + "\n";
    if (cfg.gazette_dir) {
        s += sformat("gazette  %s (8-bit text in %s where it is not UTF-8): %s\n",
                     written_dir(*cfg.gazette_dir).c_str(),
                     charset_name(node_coding(cfg.gazette_code_page).charset), INDEX_PAGE);
    }
    s += "origin   " + cfg.origin + "\n";
    // The table holds pointers to the optionals, so no text is copied and an unset one can be told
    // from a set one. Only texts that are set are listed; with none set the line says
    // "(built-in)".
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"ACTIVE", &cfg.text_active},          {"CHOICELIST", &cfg.text_choices},
        {"RECEIPTTEXT", &cfg.text_receipt},    {"DUPLICATE", &cfg.text_duplicate},
        {"ERRVALID", &cfg.text_not_validated}, {"ERRCHOICE", &cfg.text_bad_choice},
        {"ERRNODEF", &cfg.text_not_defined},   {"TOOLATE", &cfg.text_too_late},
        {"TOOSOON", &cfg.text_too_soon},       {"HELPTEXT", &cfg.text_help},
        {"ENQUIRY", &cfg.text_enquiry},        {"UNCONFIRMED", &cfg.text_wrong_code},
    };
    std::string canned;
    for (const auto& [keyword, text] : texts) {
        if (*text) canned += sformat(" %s=%s", keyword, (*text)->c_str());
    }
    s += "texts   " + (canned.empty() ? std::string(" (built-in)") : canned) + "\n";
    s += lists_summary(cfg, lists);
    // The loop goes by index because read.election_lines runs parallel to cfg.elections; the two
    // must keep the same order and length.
    for (size_t i = 0; i < cfg.elections.size(); ++i) {
        const Election& e = cfg.elections[i];
        s += sformat("\nelection %s (line %d): %s to %s, %s\n", e.name.c_str(),
                     read.election_lines[i], date_string(e.start_date).c_str(),
                     date_string(e.end_date).c_str(), state_today(env, cfg, e));
        s += "  choices ";
        // An empty choice is shown as a pair of quotes, as it would otherwise vanish among the
        // spaces.
        for (const std::string& c : e.choices) s += " " + (c.empty() ? "\"\"" : c);
        s += "\n  options ";
        if (e.flags & ELECTION_PRIVATE) s += " private";
        if (e.flags & ELECTION_NULL_OK) s += " nullok";
        if (e.flags & ELECTION_UNLISTED_OK) s += " unlistedok";
        s += list_options(e);
        // This mask must name the same flags as the words above and those in list_options. A flag
        // with a word but missing here would print its word and "(none)" together.
        if (!(e.flags & (ELECTION_PRIVATE | ELECTION_NULL_OK | ELECTION_UNLISTED_OK |
                         ELECTION_LISTED | ELECTION_CONFIRM)))
            s += " (none)";
        // An election that uses the lists has its voters counted from them; for the others the
        // sizes of its own valid and rejected lists are the whole answer.
        if (e.flags & ELECTION_LISTED) {
            s += "\n" + listed_voters_line(e, lists);
        } else {
            s += sformat("\n  voters   %zu valid, %zu rejected\n", e.valid.size(),
                         e.rejected.size());
        }
        if (e.flags & ELECTION_CONFIRM) s += pending_line(env.fs, cfg, e);
        s += "  area     " + (e.area ? *e.area : std::string("(none)")) + "\n";
        s += sformat("  ballots  %d\n", ballots_in(env.fs, work_file(cfg, e, ".VOT")));
        if (cfg.gazette_dir) {
            std::string base = published_base(e.name);
            s += "  pages    " + base + ".html " + base + ".json\n";
        }
        s += "  texts   ";
        if (e.info_text) s += " INFO=" + *e.info_text;
        if (e.results_text) s += " RESULTS=" + *e.results_text;
        if (!e.info_text && !e.results_text) s += " (built-in)";
        s += "\n";
    }
    platform::console_write(s);
}

// The files of the sysop's own in the publish directory that every -r would leave as they are,
// and say so.
template <class Error>
void check_published_files(platform::FileSystem& fs, const ControlFileRead& read,
                           const NamedPath& p, const std::string& shown, Error& error) {
    // `error` is a template parameter so that the caller's lambda can be passed as it is. An empty
    // answer from replace_problem means there is nothing to report for that name.
    for (const std::string& name : published_names(read.config.elections)) {
        std::string why = replace_problem(fs, p.path + name, published_mark(name));
        if (!why.empty())
            error(p.line, sformat("%s %s: %s: %s", p.keyword.c_str(), shown.c_str(), name.c_str(),
                                  why.c_str()));
    }
}

}  // namespace

std::vector<ControlProblem> check_node_paths(platform::FileSystem& fs,
                                             const ControlFileRead& read) {
    std::vector<ControlProblem> out;
    // The lambda covers errors only; warnings are pushed directly with false in the second place.
    auto error = [&](int line, std::string text) { out.push_back({line, true, std::move(text)}); };
    // Notes whether the control file named a work directory, so that the check after the loop does
    // not report the same directory twice.
    bool work_named = false;
    for (const NamedPath& p : read.paths) {
        std::string shown = written_dir(p.path);
        std::string why;
        switch (p.kind) {
            case PathKind::NETMAIL_DIR:
            case PathKind::WORK_DIR:
            case PathKind::INBOUND_DIR:
            case PathKind::MOVE_DIR:
            case PathKind::GAZETTE_DIR:
                work_named |= p.kind == PathKind::WORK_DIR;
                why = platform::directory_problem(fs, p.path, true);
                // The published files are looked at only when the directory itself has no problem,
                // so a missing directory gives one error and not one for each page.
                if (!why.empty())
                    error(p.line,
                          sformat("%s %s: %s", p.keyword.c_str(), shown.c_str(), why.c_str()));
                else if (p.kind == PathKind::GAZETTE_DIR)
                    check_published_files(fs, read, p, shown, error);
                break;
            case PathKind::LOG_FILE:
            case PathKind::LOCK_FILE:
                // Only the directory is tested for a log or lock file, so one that does not exist
                // yet is no problem. A bare file name is tested against ".".
                why = platform::directory_problem(fs, directory_of(p.path), true);
                if (!why.empty()) {
                    error(p.line,
                          sformat("%s %s: its directory %s: %s", p.keyword.c_str(), p.path.c_str(),
                                  directory_of(p.path).c_str(), why.c_str()));
                }
                break;
            case PathKind::TEXT_FILE:
                why = platform::readable_problem(fs, p.path);
                if (!why.empty())
                    error(p.line,
                          sformat("%s %s: %s", p.keyword.c_str(), p.path.c_str(), why.c_str()));
                break;
        }
    }
    const Config& cfg = read.config;
    if (!work_named && cfg.work_dir) {
        std::string why = platform::directory_problem(fs, *cfg.work_dir, true);
        if (!why.empty())
            error(0, sformat("the work directory %s: %s", cfg.work_dir->c_str(), why.c_str()));
    }
    // The tests go from the directory inward: journal and serial are looked at only when the work
    // directory is accepted and can be used. Otherwise one fault in the directory would bring
    // further messages about its files.
    if (std::optional<std::string> why = check_work_directory(fs, cfg)) {
        error(0, *why + ": a run of this control file is refused");
    } else if (cfg.work_dir && platform::directory_problem(fs, *cfg.work_dir, false).empty()) {
        // What a run would refuse to work with in its own work directory.
        if (std::optional<std::string> why = journal_problem(fs, cfg))
            error(0, *why + ": a scan is refused until it is dealt with");
        if (std::optional<std::string> why = serial_problem(fs, cfg)) error(0, *why);
    }
    // The directory test comes first because a directory that cannot be used would otherwise be
    // reported a second time as one without messages.
    if (cfg.netmail_dir && platform::directory_problem(fs, *cfg.netmail_dir, false).empty() &&
        platform::dir_search(fs, *cfg.netmail_dir + "*.MSG").empty()) {
        out.push_back({read.netmail_line, false,
                       sformat("no message in the netmail directory %s: a run that scans ends "
                               "with status 1",
                               written_dir(*cfg.netmail_dir).c_str())});
    }
    if (cfg.netmail_dir && platform::directory_problem(fs, *cfg.netmail_dir, false).empty()) {
        // A count of 0 is false, so the warning appears only when at least one message is passed
        // over.
        if (int n = sent_requests_passed_over(fs, cfg))
            out.push_back({0, false,
                           sformat("%d message(s) for the robot in the netmail directory %s are "
                                   "marked Sent, and every scan passes them over: set "
                                   "PROCESSSENT (tossers such as crashmail mark every netmail "
                                   "they import Sent)",
                                   n, written_dir(*cfg.netmail_dir).c_str())});
    }
    return out;
}

std::vector<ControlProblem> check_node_files(platform::FileSystem& fs, const Config& cfg) {
    std::vector<ControlProblem> out;
    // The tests below ask what the current user may do, which says little about another user when
    // root asks. So root gets at most the warning about a foreign owner, and the function returns
    // in either case.
    if (platform::effective_user() == 0) {
        // Root may read and write everywhere: on a node of its own that is what its runs find.
        if (std::optional<ForeignOwner> owner = foreign_owner(fs, cfg))
            out.push_back(
                {0, false,
                 sformat("checked as root, but %s: what %s may read and write was not "
                         "checked, and a run as root is refused; check as %s",
                         owner->reason.c_str(), owner->run_as.c_str(), owner->run_as.c_str())});
        return out;
    }
    for (const NodeFile& f : node_files(cfg)) {
        // Directories are left to check_node_paths, which tests the ones the control file names.
        if (f.directory) continue;
        std::string why = platform::access_problem(fs, f.path, f.write);
        if (!why.empty())
            out.push_back(
                {0, true, sformat("%s %s: %s", f.what.c_str(), f.path.c_str(), why.c_str())});
    }
    // The run marks each request received in its file, and the tosser marks each reply sent.
    if (cfg.netmail_dir && platform::directory_problem(fs, *cfg.netmail_dir, false).empty()) {
        // The messages are gathered into one error with a count and one example. If 40 of 200
        // files cannot be written, the output has one line with the number 40 and the path and
        // reason of the first.
        int locked = 0;
        std::string first;
        for (const std::string& name : platform::dir_search(fs, *cfg.netmail_dir + "*.MSG")) {
            std::string path = *cfg.netmail_dir + name;
            std::string why = platform::access_problem(fs, path, true);
            if (why.empty()) continue;
            // The old value of the counter is tested, so only the first failure fills `first`
            // while each one is counted.
            if (locked++ == 0) first = path + ": " + why;
        }
        if (locked)
            out.push_back({0, true,
                           sformat("%d message(s) in the netmail directory cannot be written "
                                   "by this user, so they cannot be marked (%s)",
                                   locked, first.c_str())});
    }
    return out;
}

int check_control_file(platform::Env& env, ControlFileRead read) {
    // The problems are copied, not moved out, because `read` is still passed on to the checks and
    // the summary.
    std::vector<ControlProblem> problems = read.problems;
    // The disk is looked at as the control file's last state names it.
    for (ControlProblem& p : check_node_paths(env.fs, read)) problems.push_back(std::move(p));
    for (ControlProblem& p : check_node_files(env.fs, read.config))
        problems.push_back(std::move(p));
    // The lists are read only when the control file names them, as a run would read them.
    ListedElectorate lists;
    // A nodelist that is named but used by no election is loaded too, so that the summary can
    // describe it. When neither holds, `lists` keeps its defaults, and both check_node_lists and
    // lists_summary test nodelist_path before they look at it.
    if (uses_lists(read.config) || read.config.nodelist_path)
        lists = load_electorate(env.fs, read.config, today(env.clock.now()));
    for (ControlProblem& p : check_node_lists(env.fs, read, lists))
        problems.push_back(std::move(p));
    std::stable_sort(problems.begin(), problems.end(),
                     [](const ControlProblem& a, const ControlProblem& b) {
                         // What the file as a whole lacks comes after its lines.
                         auto key = [](int line) { return line > 0 ? line : INT_MAX; };
                         return key(a.line) < key(b.line);
                     });
    std::string err;
    for (const ControlProblem& p : problems) {
        const char* kind = p.error ? "error" : "warning";
        if (p.line > 0) {
            err += sformat("%s:%d: %s: %s\n", read.path.c_str(), p.line, kind, p.text.c_str());
        } else {
            err += sformat("%s: %s: %s\n", read.path.c_str(), kind, p.text.c_str());
        }
    }
    // The problems go out before the summary, and the summary is printed even when there are
    // errors.
    platform::error_write(err);
    print_summary(env, read.config, read, lists);
    // Warnings count as well: a single one makes the result 1, so a caller cannot tell from it
    // whether there was an error.
    return problems.empty() ? 0 : 1;
}

}  // namespace urnkeep

/*
 * Turns the path in a setting into a list that has been read and judged, or into a verdict that
 * says why there is none. find_and_read picks the file and takes its bytes through read_list_file;
 * load_list hands those bytes to the nodelist or pointlist reader, and judged puts a verdict on
 * the result. A failure travels as a ListVerdict with a reason, so a caller must look at the
 * verdict before it uses a list. load_electorate does both loads from the config and builds the
 * electorate from what is CURRENT.
 */
#include "driver/load_nodelist.h"


#include "platform/format.h"
#include "platform/host_path.h"

namespace urnkeep {

namespace {

using platform::FileSystem;

// A list file's bytes: a regular file (opened without blocking, so that a FIFO put in its
// place cannot stop the run) of at most LIST_FILE_MAX bytes.
platform::Result<std::string> read_list_file(FileSystem& f, const std::string& path) {
    platform::Result<std::string> out;
    platform::OpenFlags flags = platform::READ_ONLY;
    flags.non_blocking = true;
    platform::Result<platform::FileHandle> h = platform::open_file(f, path, flags);
    if (!h.ok()) {
        out.status = h.status;
        return out;
    }
    // Kind and size come from the open handle, not from the path, so they describe the very file
    // that is read below, even if the name passes to another file meanwhile.
    platform::Result<platform::FileInfo> info = f.fstat(h.value.fd());
    if (!info.ok()) {
        out.status = info.status;
        return out;
    }
    // The open succeeded, so there is no system error to pass on; a code is set by hand to give
    // the verdict its text, such as "Is a directory".
    if (!info.value.regular()) {
        out.status.code = info.value.kind == platform::FileKind::DIRECTORY ? EISDIR : ENXIO;
        return out;
    }
    if (info.value.size > LIST_FILE_MAX) {
        out.status.code = EFBIG;
        return out;
    }
    // The size is at most 64 MiB here, which bounds the reservation and keeps the cast from losing
    // anything.
    out.value.reserve(static_cast<size_t>(info.value.size));
    char buf[65536];
    for (;;) {
        platform::Result<size_t> r = f.read(h.value.fd(), buf, sizeof buf);
        if (!r.ok()) {
            out.status = r.status;
            return out;
        }
        if (r.value == 0) break;
        // The bound is tested before the append: with 67108864 bytes held, one more byte ends the
        // read.
        if (out.value.size() + r.value > static_cast<size_t>(LIST_FILE_MAX)) {
            out.status.code = EFBIG;  // it grew while it was read
            return out;
        }
        out.value.append(buf, r.value);
    }
    return out;
}

// The file a setting names and its bytes, or the verdict that there is none to read.
struct Found {
    std::string path;
    int name_day = 0;  // the day its name bears, when it was chosen as the newest numbered one
    std::string base;  // the base name, when the setting is one
    std::string bytes;
    bool read = false;
    ListVerdict verdict;  // when not read
};

Found find_and_read(FileSystem& f, const std::string& setting, const CalendarDate& today) {
    Found found;
    found.path = setting;
    if (names_base(setting)) {
        size_t slash = setting.rfind('/');
        // dir keeps its trailing slash so that a name can be appended: "/ftn/nodelist" gives
        // "/ftn/" and "nodelist". A setting without a slash is looked up in the current directory.
        std::string dir = slash == std::string::npos ? "." : setting.substr(0, slash + 1);
        found.base = slash == std::string::npos ? setting : setting.substr(slash + 1);
        platform::Result<std::vector<std::string>> names = f.list_regular_files(dir);
        if (!names.ok()) {
            found.verdict.state =
                names.status.code == ENOENT ? ListState::MISSING : ListState::UNREADABLE;
            found.verdict.reason = sformat("%s: %s", dir.c_str(), names.status.text().c_str());
            return found;
        }
        std::optional<std::string> newest = newest_numbered_list(names.value, found.base, today);
        if (newest) {
            // Without a slash the name stands alone, since "." + name would join the two with no
            // separator. When no numbered file is found, path stays the setting and name_day stays
            // 0.
            found.path = (slash == std::string::npos ? "" : dir) + *newest;
            found.name_day = list_name_day(*newest, found.base);
        }
    }
    platform::Result<std::string> bytes = read_list_file(f, found.path);
    if (!bytes.ok()) {
        bool missing = bytes.status.code == ENOENT;
        found.verdict.state = missing ? ListState::MISSING : ListState::UNREADABLE;
        // For a base name the reason says that both ways of finding a file failed; otherwise the
        // path and the system's text are enough.
        found.verdict.reason =
            missing && !found.base.empty()
                ? sformat("%s: no %s.nnn, and no file of that name", setting.c_str(),
                          found.base.c_str())
                : sformat("%s: %s", found.path.c_str(), bytes.status.text().c_str());
        return found;
    }
    found.bytes = std::move(bytes.value);
    found.read = true;
    return found;
}

// The verdict on a list that was read, its reason naming the file.
ListVerdict judged(ListCheck& check, const Found& found, const CalendarDate& today,
                   int max_age_days) {
    // A difference between the two days is noted in the list's own check, hence the non-const
    // reference.
    check_name_day(check, found.name_day);
    ListVerdict v = judge_list(check, today, max_age_days);
    // A CURRENT verdict may carry a remark too, for example on a missing header; that one gets no
    // path.
    if (v.state != ListState::CURRENT) v.reason = found.path + ": " + v.reason;
    return v;
}

// Finds, reads and judges a list; `read` makes the list of its bytes.
template <class Loaded, class Read>
Loaded load_list(FileSystem& f, const std::string& setting, const CalendarDate& today,
                 int max_age_days, Read read) {
    Found found = find_and_read(f, setting, today);
    Loaded out;
    out.path = found.path;
    if (!found.read) {
        out.verdict = found.verdict;
        return out;
    }
    // The list is filled in even when the verdict then turns out bad, so that its problems can
    // still be shown.
    out.list = read(found.bytes);
    out.verdict = judged(out.list.check, found, today, max_age_days);
    return out;
}

}  // namespace

LoadedNodelist load_nodelist(FileSystem& f, const std::string& setting, const CalendarDate& today,
                             int max_age_days, int16_t default_zone) {
    // The view points into bytes that are gone once load_list returns, so the list must own what
    // it keeps.
    return load_list<LoadedNodelist>(f, setting, today, max_age_days, [&](std::string_view b) {
        return read_nodelist(b, default_zone);
    });
}

LoadedPointlist load_pointlist(FileSystem& f, const std::string& setting, const CalendarDate& today,
                               int max_age_days) {
    return load_list<LoadedPointlist>(f, setting, today, max_age_days,
                                      [](std::string_view b) { return read_pointlist(b); });
}

ListedElectorate load_electorate(FileSystem& f, const Config& cfg, const CalendarDate& today) {
    ListedElectorate out;
    const int max_age = cfg.list_max_age.value_or(LIST_MAX_AGE_DAYS);
    // An empty path counts as no setting. The return also skips the pointlist, which decides
    // nothing without a nodelist.
    if (!cfg.nodelist_path || cfg.nodelist_path->empty()) {
        out.nodelist.state = ListState::MISSING;
        out.nodelist.reason = "no ELECTORATE line names the nodelist";
        return out;
    }
    const int16_t zone = cfg.my_address ? cfg.my_address->zone : 0;
    LoadedNodelist nodes =
        load_nodelist(f, platform::host_path(f, *cfg.nodelist_path), today, max_age, zone);
    out.nodelist_path = nodes.path;
    out.nodelist = nodes.verdict;
    out.nodelist_problems = nodes.list.check.problems;
    std::optional<LoadedPointlist> points;
    if (cfg.pointlist_path && !cfg.pointlist_path->empty()) {
        points = load_pointlist(f, platform::host_path(f, *cfg.pointlist_path), today, max_age);
        // Set even when the pointlist turns out unusable: that lets a point wait instead of being
        // turned down as unlisted.
        out.has_pointlist = true;
        out.pointlist_path = points->path;
        out.pointlist = points->verdict;
        out.pointlist_problems = points->list.check.problems;
    }
    // A list that may not decide who votes adds nobody: its ballots wait (listed_vote).
    if (out.nodelist.state == ListState::CURRENT) {
        const bool points_usable = points && points->verdict.state == ListState::CURRENT;
        // An unusable pointlist is passed as none, so the nodes can still be decided while the
        // points wait.
        out.electorate = build_electorate(nodes.list, points_usable ? &points->list : nullptr);
    }
    return out;
}

}  // namespace urnkeep

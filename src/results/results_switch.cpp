#include "results/results_switch.h"

#include <string>
#include <utility>

#include "config/lookup.h"
#include "log/log.h"
#include "msgbase/msgid_serial.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "results/packet.h"
#include "results/published_file.h"
#include "results/results_report.h"
#include "results/voter_text.h"

namespace urnkeep {

namespace {

void log_marker_failure(RunContext& run, const Election& e, const std::string& marker,
                        const platform::Status& why) {
    log_failure(run.log,
                sformat("%s : ERROR, can't create %s, result packets not created", e.name.c_str(),
                        marker.c_str()),
                why.about(marker));
}

void log_packets_not_created(RunContext& run, const Election& e, bool results_ok, bool quorum_ok) {
    const char* ename = e.name.c_str();
    if (!results_ok)
        log_text(run.log, sformat("%s : ERROR, result report packet not created\n", ename));
    if (!quorum_ok)
        log_text(run.log, sformat("%s : ERROR, quorum report packet not created\n", ename));
}

std::string not_posted(const Election& e) {
    return sformat("%s : result packets not posted, the next run after the end tries again\n",
                   e.name.c_str());
}

// Both reports go out together or not at all: when either packet could not be named, the one
// that was and the marker are taken back, so that a later run (with room on the disk again)
// posts both, once.
void take_back_posting(RunContext& run, const Election& e, const WrittenPacket& results_packet,
                       bool results_named) {
    platform::FileSystem& fs = run.env.fs;
    const std::string marker = posted_marker_path(run.config, e);
    if (results_named) {
        // Gone for good before the marker goes, or a power failure could bring it back to be
        // posted a second time.
        (void)platform::remove_file(fs, results_packet.path);
        (void)platform::sync_directory(fs, run.config.inbound_dir.value_or(""));
    }
    if (platform::Status s = platform::remove_file(fs, marker); s.ok()) {
        (void)platform::sync_directory(fs, run.config.work_dir.value_or(""));
        log_text(run.log, not_posted(e));
    } else {
        log_failure(run.log,
                    sformat("%s : ERROR, can't remove %s, result packets will not be posted",
                            e.name.c_str(), marker.c_str()),
                    s.about(marker));
    }
}

// Posts both reports of an election that is over into its area. Both are written whole and
// forced to disk under their temporary names, with those names; then the marker, holding their
// list, is forced to disk; only then are they named, and both names made durable by one sync.
// A run stopped or a power failure before the marker posts neither (a later run posts both);
// after it, the next run names what the list still holds under a temporary name: both are
// posted, once.
void post_reports(RunContext& run, const Election& e, ReportTexts& texts) {
    platform::FileSystem& fs = run.env.fs;
    const std::string area = *e.area;
    platform::console_write(
        sformat("posting result PKTs for area %s (don't forget to toss!)\r\n", area.c_str()));
    WrittenPacket results_packet, quorum_packet;
    bool results_ok =
        write_packet(run, area, std::move(texts.results), "urnkeep result report", results_packet)
            .ok();
    bool quorum_ok =
        write_packet(run, area, std::move(texts.quorum), "urnkeep quorum report", quorum_packet)
            .ok();
    // What was written goes; a temporary name that cannot be removed matches no search.
    auto remove_written = [&] {
        if (results_ok) (void)platform::remove_file(fs, results_packet.temp);
        if (quorum_ok) (void)platform::remove_file(fs, quorum_packet.temp);
    };
    if (!results_ok || !quorum_ok) {
        log_packets_not_created(run, e, results_ok, quorum_ok);
        remove_written();
        log_text(run.log, not_posted(e));
        return;
    }
    const std::string inbound = run.config.inbound_dir.value_or("");
    if (platform::Status s = platform::sync_directory(fs, inbound); !s.ok()) {
        log_failure(run.log, {}, s.about(inbound));
        remove_written();
        log_text(run.log, not_posted(e));
        return;
    }
    if (platform::Status s = mark_posting(run, e, {results_packet, quorum_packet}); !s.ok()) {
        log_marker_failure(run, e, posted_marker_path(run.config, e), s);
        remove_written();
        return;
    }
    results_ok = name_packet(run, results_packet).ok();
    if (results_ok) {
        quorum_ok = name_packet(run, quorum_packet).ok();
    } else {
        (void)platform::remove_file(fs, quorum_packet.temp);  // see remove_written
    }
    // Named: a sync that fails leaves the names to the kernel's own write-back.
    (void)platform::sync_directory(fs, inbound);
    if (results_ok && quorum_ok) {
        end_posting(run, e);
        log_text(run.log,
                 sformat("%s : result packets created in area %s\n", e.name.c_str(), area.c_str()));
        return;
    }
    log_packets_not_created(run, e, results_ok, quorum_ok);
    take_back_posting(run, e, results_packet, results_ok);
}

// The posting of an election that is over, unless it was posted before (a posting that was
// stopped while it named its packets is finished now). True when it is to be posted now.
bool to_be_posted(RunContext& run, const Election& e) {
    platform::FileSystem& fs = run.env.fs;
    const std::string marker = posted_marker_path(run.config, e);
    switch (platform::entry_kind(fs, marker)) {
        case platform::EntryKind::NONE:
            break;
        case platform::EntryKind::DIRECTORY:
        case platform::EntryKind::OTHER:
            // Someone else's directory, link or FIFO where the marker belongs: no marker, and
            // posting without one would post again on every later run.
            log_marker_failure(run, e, marker, platform::name_in_use(marker));
            return false;
        case platform::EntryKind::REGULAR:
            complete_posting(run, e);
            return false;
    }
    // The marker stays even when there is nowhere to post: a later run does not post either.
    if (!e.area || !run.config.inbound_dir) {
        platform::Result<PostedState> posted = check_posted(run, e);
        if (posted.value == PostedState::MARKER_FAILED) {
            log_marker_failure(run, e, marker, posted.status);
            return false;
        }
        log_text(run.log,
                 sformat("%s : marked posted, but no packets written: %s\n", e.name.c_str(),
                         !e.area ? "the election has no AREA" : "there is no INBOUND directory"));
        return false;
    }
    // Both serials come from one block, so that no write of the serial files falls between the
    // marker and the packets' names.
    if (!reserve_msgid_serials(run, 2)) {
        log_text(run.log, not_posted(e));
        return false;
    }
    return true;
}

// Writes the page and the JSON of `e` and the node's index into the publish directory, from
// the count of its reports, once the posting is done, so that the page says whether the results
// are final. Each file that could not be written has been logged and named on standard error.
void publish_election(RunContext& run, const Election& e, const ElectionTally& tally) {
    const std::string& dir = *run.config.gazette_dir;
    const std::time_t now = run.env.clock.now();
    const CalendarDate day = today(now);
    const bool posted = platform::file_exists(run.env.fs, posted_marker_path(run.config, e));
    const PublishedResults r{e, tally, published_state(e, day, posted), now,
                             node_coding(run.config.gazette_code_page)};
    std::vector<std::string> problems = publish_results(run, dir, r, run.config.elections, day);
    if (problems.empty()) {
        log_text(run.log, sformat("%s : results published: %s%s.html\n", e.name.c_str(),
                                  dir.c_str(), published_base(e.name).c_str()));
        return;
    }
    log_text(run.log, sformat("%s : ERROR, results not all published\n", e.name.c_str()));
}

}  // namespace

void results_switch(RunContext& run, const char* name) {
    const Election* e = name ? find_election(name, run.config.elections) : nullptr;
    if (!e) {
        // A slip in a scheduler's command line: work that is never done until it is mended.
        log_text(run.log, sformat("%s : ERROR, not defined\n", name ? name : "(null)"));
        note_failure(run.log, name ? sformat("-r %s: no such election", name)
                                   : std::string("-r: no election named"));
        return;
    }
    const char* ename = e->name.c_str();
    // The texts are kept for posting only when the election is over: a report of an open
    // election is never posted. What was counted is kept for the published pages.
    const bool over = !on_or_after_today(e->end_date, today(run.env.clock.now()));
    const bool publish = run.config.gazette_dir.has_value();
    ReportTexts texts;
    ElectionTally tally;
    if (!mkresults(run, *e, over ? &texts : nullptr, publish ? &tally : nullptr)) {
        log_text(run.log, sformat("%s : ERROR, report not created\n", ename));
        return;
    }
    platform::console_write(sformat("Creating results for %s\r\n", ename));
    log_text(run.log, sformat("%s : result files .RES .QUO created\n", ename));

    // Voting still open today, or posted before: the reports are not posted now.
    if (over && to_be_posted(run, *e)) post_reports(run, *e, texts);
    if (publish) publish_election(run, *e, tally);
}

}  // namespace urnkeep

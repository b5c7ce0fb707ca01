#include "results/results_switch.h"

#include <cerrno>
#include <string>
#include <utility>

#include "config/lookup.h"
#include "log/log.h"
#include "msgbase/msgid_serial.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/format.h"
#include "results/packet.h"
#include "results/published_file.h"
#include "results/results_report.h"
#include "results/voter_text.h"

namespace urnkeep {

namespace {

// Posts the reports of `e`, whose voting is over, once: `texts` are exactly what was written.
void post_results(const Election& e, ReportTexts& texts) {
    const char* ename = e.name.c_str();
    // Posted before: the reports are not posted again. A posting that was stopped while it
    // named its packets is finished now.
    const std::string marker = posted_marker_path(e);
    switch (platform::entry_kind(marker)) {
        case platform::EntryKind::NONE:
            break;
        case platform::EntryKind::DIRECTORY:
            // Posting without a marker would post again on every later run.
            log_text(sformat("%s : ERROR, can't create %s, result packets not created\n", ename,
                             marker.c_str()));
            log_reason(marker, EEXIST);
            return;
        default:
            complete_posting(e);
            return;
    }
    // The marker stays even when there is nowhere to post: a later run does not post either.
    if (!e.area || !config().inbound_dir) {
        if (check_posted(e) == PostedState::MARKER_FAILED) {
            int err = errno;
            log_text(sformat("%s : ERROR, can't create %s, result packets not created\n", ename,
                             marker.c_str()));
            log_reason(marker, err);
            return;
        }
        log_text(sformat("%s : marked posted, but no packets written: %s\n", ename,
                         !e.area ? "the election has no AREA" : "there is no INBOUND directory"));
        return;
    }
    const std::string not_posted =
        sformat("%s : result packets not posted, the next run after the end tries again\n", ename);
    // Both serials come from one block, so that no write of the serial files falls between the
    // marker and the packets' names.
    if (!reserve_msgid_serials(2)) {
        log_text(not_posted);
        return;
    }

    const char* area = e.area->c_str();
    platform::console_write(
        sformat("posting result PKTs for area %s (don't forget to toss!)\r\n", area));
    // Both are written whole and forced to disk under their temporary names, with those names;
    // then the marker, holding their list, is forced to disk; only then are they named, and
    // both names made durable by one sync. A run stopped or a power failure before the marker
    // posts neither (a later run posts both); after it, the next run names what the list still
    // holds under a temporary name: both are posted, once.
    WrittenPacket results_packet, quorum_packet;
    bool results_ok =
        write_packet(*e.area, std::move(texts.results), "urnkeep result report", results_packet);
    bool quorum_ok =
        write_packet(*e.area, std::move(texts.quorum), "urnkeep quorum report", quorum_packet);
    auto remove_written = [&] {
        if (results_ok) platform::remove_file(results_packet.temp);
        if (quorum_ok) platform::remove_file(quorum_packet.temp);
    };
    if (!results_ok || !quorum_ok) {
        if (!results_ok) log_text(sformat("%s : ERROR, result report packet not created\n", ename));
        if (!quorum_ok) log_text(sformat("%s : ERROR, quorum report packet not created\n", ename));
        remove_written();
        log_text(not_posted);
        return;
    }
    const std::string inbound = config().inbound_dir.value_or("");
    if (!platform::sync_directory(inbound)) {
        int err = errno;
        log_reason(inbound, err);
        remove_written();
        log_text(not_posted);
        return;
    }
    if (!mark_posting(e, {results_packet, quorum_packet})) {
        int err = errno;
        log_text(sformat("%s : ERROR, can't create %s, result packets not created\n", ename,
                         marker.c_str()));
        log_reason(marker, err);
        remove_written();
        return;
    }
    results_ok = name_packet(results_packet);
    if (results_ok) {
        quorum_ok = name_packet(quorum_packet);
    } else {
        platform::remove_file(quorum_packet.temp);
    }
    platform::sync_directory(inbound);
    if (results_ok && quorum_ok) {
        end_posting(e);
        log_text(sformat("%s : result packets created in area %s\n", ename, area));
        return;
    }
    if (!results_ok) log_text(sformat("%s : ERROR, result report packet not created\n", ename));
    if (!quorum_ok) log_text(sformat("%s : ERROR, quorum report packet not created\n", ename));
    // Both reports go out together or not at all: the packet that was named and the marker
    // are taken back, so that a later run (with room on the disk again) posts both, once.
    if (results_ok) {
        // Gone for good before the marker goes, or a power failure could bring it back to be
        // posted a second time.
        platform::remove_file(results_packet.path);
        platform::sync_directory(inbound);
    }
    if (platform::remove_file(marker)) {
        platform::sync_directory(config().work_dir.value_or(""));
        log_text(not_posted);
    } else {
        int err = errno;
        log_text(sformat("%s : ERROR, can't remove %s, result packets will not be posted\n", ename,
                         marker.c_str()));
        log_reason(marker, err);
    }
}

// Writes the page and the JSON of `e` and the node's index into the publish directory, from
// the count of its reports, once the posting is done, so that the page says whether the results
// are final. Each file that could not be written is named on standard error and in the log.
void publish_election(const Election& e, const ElectionTally& tally) {
    const std::string& dir = *config().gazette_dir;
    const CalendarDate now = today();
    const bool posted = platform::file_exists(posted_marker_path(e));
    const PublishedResults r{e, tally, published_state(e, now, posted), platform::clock_now(),
                             node_coding(config().gazette_code_page)};
    std::vector<std::string> problems = publish_results(dir, r, config().elections, now);
    if (problems.empty()) {
        log_text(sformat("%s : results published: %s%s.html\n", e.name.c_str(), dir.c_str(),
                         published_base(e.name).c_str()));
        return;
    }
    for (const std::string& problem : problems)
        platform::error_write(
            sformat("%s: -r %s: %s\n", PROGRAM_NAME, e.name.c_str(), problem.c_str()));
    log_text(sformat("%s : ERROR, results not all published\n", e.name.c_str()));
}

}  // namespace

void results_switch(const char* name) {
    Election* e = name ? find_election(name) : nullptr;
    if (!e) {
        log_text(sformat("%s : ERROR, not defined\n", name ? name : "(null)"));
        platform::error_write(name ? sformat("%s: -r %s: no such election\n", PROGRAM_NAME, name)
                                   : sformat("%s: -r: no election named\n", PROGRAM_NAME));
        return;
    }
    const char* ename = e->name.c_str();
    // The texts are kept for posting only when the election is over: a report of an open
    // election is never posted. What was counted is kept for the published pages.
    const bool over = !on_or_after_today(e->end_date);
    const bool publish = config().gazette_dir.has_value();
    ReportTexts texts;
    ElectionTally tally;
    if (!mkresults(*e, over ? &texts : nullptr, publish ? &tally : nullptr)) {
        log_text(sformat("%s : ERROR, report not created\n", ename));
        return;
    }
    platform::console_write(sformat("Creating results for %s\r\n", ename));
    log_text(sformat("%s : result files .RES .QUO created\n", ename));

    if (over) post_results(*e, texts);
    if (publish) publish_election(*e, tally);
}

}  // namespace urnkeep

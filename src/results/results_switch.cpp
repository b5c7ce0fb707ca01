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
#include "results/results_report.h"

namespace urnkeep {

void results_switch(RunContext& run, const char* name) {
    const Config& cfg = run.config;
    platform::FileSystem& fs = run.env.fs;
    Log& log = run.log;
    const Election* e = name ? find_election(name, cfg.elections) : nullptr;
    if (!e) {
        log_text(log, sformat("%s : ERROR, not defined\n", name ? name : "(null)"));
        platform::error_write(name ? sformat("%s: -r %s: no such election\n", PROGRAM_NAME, name)
                                   : sformat("%s: -r: no election named\n", PROGRAM_NAME));
        return;
    }
    const char* ename = e->name.c_str();
    // The texts are kept for posting only when the election is over: a report of an open
    // election is never posted.
    const bool over = !on_or_after_today(e->end_date, today(run.env.clock.now()));
    ReportTexts texts;
    if (!mkresults(run, *e, over ? &texts : nullptr)) {
        log_text(log, sformat("%s : ERROR, report not created\n", ename));
        return;
    }
    platform::console_write(sformat("Creating results for %s\r\n", ename));
    log_text(log, sformat("%s : result files .RES .QUO created\n", ename));

    if (!over) return;  // voting is still open today

    // The marker is made durable only once both packets are on the disk, just before they are
    // named: a power failure while they are written leaves the election to be posted again.
    const bool packets = e->area && cfg.inbound_dir;
    if (packets) reserve_msgid_serials(run, 2);  // their serial file is in the work directory too
    const std::string marker = posted_marker_path(cfg, *e);
    platform::Result<PostedState> posted = check_posted(run, *e, !packets);
    switch (posted.value) {
        case PostedState::ALREADY_POSTED:
            return;
        case PostedState::MARKER_FAILED:
            // Without the marker every later run would post again: post nothing now.
            log_failure(log,
                        sformat("%s : ERROR, can't create %s, result packets not created", ename,
                                marker.c_str()),
                        posted.status.about(marker));
            return;
        case PostedState::MARKED_NOW:
            break;
    }
    // The marker stays even when there is nowhere to post: a later run does not post either.
    if (!e->area || !cfg.inbound_dir) {
        log_text(log,
                 sformat("%s : marked posted, but no packets written: %s\n", ename,
                         !e->area ? "the election has no AREA" : "there is no INBOUND directory"));
        return;
    }

    const char* area = e->area->c_str();
    platform::console_write(
        sformat("posting result PKTs for area %s (don't forget to toss!)\r\n", area));
    // Both are written whole and forced to disk before either is named, and both names are
    // then made durable by one sync: a power failure while they are written posts neither.
    WrittenPacket results_packet, quorum_packet;
    bool results_ok = write_packet(run, *e->area, std::move(texts.results), "urnkeep result report",
                                   results_packet)
                          .ok();
    bool quorum_ok =
        write_packet(run, *e->area, std::move(texts.quorum), "urnkeep quorum report", quorum_packet)
            .ok();
    const std::string work_dir = cfg.work_dir.value_or("");
    const std::string inbound_dir = cfg.inbound_dir.value_or("");
    bool named = false;
    // A failed sync of either directory is not told: the names are given all the same, and the
    // kernel writes them out in its own time.
    if (results_ok && quorum_ok) {
        (void)platform::sync_directory(fs, work_dir);  // the marker, durable
        results_ok = name_packet(run, results_packet).ok();
        if (results_ok) {
            quorum_ok = name_packet(run, quorum_packet).ok();
        } else {
            (void)platform::remove_file(fs, quorum_packet.temp);  // no search matches its name
        }
        (void)platform::sync_directory(fs, inbound_dir);
        if (results_ok && quorum_ok) {
            log_text(log, sformat("%s : result packets created in area %s\n", ename, area));
            return;
        }
        named = results_ok;
    }
    if (!results_ok)
        log_text(log, sformat("%s : ERROR, result report packet not created\n", ename));
    if (!quorum_ok) log_text(log, sformat("%s : ERROR, quorum report packet not created\n", ename));
    // Both reports go out together or not at all: the packet that was written and the marker
    // are taken back, so that a later run (with room on the disk again) posts both, once.
    if (named) {
        // Gone for good before the marker goes, or a power failure could bring it back to be
        // posted a second time.
        (void)platform::remove_file(fs, results_packet.path);
        (void)platform::sync_directory(fs, inbound_dir);
    } else {
        if (results_ok) (void)platform::remove_file(fs, results_packet.temp);
        if (quorum_ok) (void)platform::remove_file(fs, quorum_packet.temp);
    }
    if (platform::Status s = platform::remove_file(fs, marker); s.ok()) {
        (void)platform::sync_directory(fs, work_dir);
        log_text(log, sformat("%s : result packets not posted, the next run after the end tries "
                              "again\n",
                              ename));
    } else {
        log_failure(log,
                    sformat("%s : ERROR, can't remove %s, result packets will not be posted", ename,
                            marker.c_str()),
                    s.about(marker));
    }
}

}  // namespace urnkeep

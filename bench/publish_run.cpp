// What `urnkeep -r` will do with published results, until the control file has a setting for
// them: reads a control file, rebuilds one election's .RES and .QUO as -r does and, with
// --publish, writes its page, its JSON and the index into DIR from the same count. The
// benchmark times it both ways; it is no part of the product and is never installed.
//
//     urnkeep_publish_run CONTROL_FILE ELECTION [--publish DIR]
//
// Exit status: 0 when every file was written, 1 when one was not, 2 on a usage error.
#include <cstdio>
#include <ctime>
#include <string>

#include "config/config.h"
#include "config/lookup.h"
#include "driver/load_control.h"
#include "msgbase/run_state.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_ops.h"
#include "results/packet.h"
#include "results/published_file.h"
#include "results/results_report.h"

int main(int argc, char** argv) {
    using namespace urnkeep;
    std::string publish;
    if (argc == 5 && std::string(argv[3]) == "--publish") {
        publish = argv[4];
        if (publish.back() != '/' && publish.back() != '\\') publish += '/';
    } else if (argc != 3) {
        std::fprintf(stderr, "usage: urnkeep_publish_run CONTROL_FILE ELECTION [--publish DIR]\n");
        return 2;
    }
    platform::SystemEnv system;
    RunContext run(system.env);
    // An empty netmail directory does not matter here.
    if (load_control_file_at(run, argv[1])) return 1;
    const Election* e = find_election(argv[2], run.config.elections);
    if (!e) {
        std::fprintf(stderr, "urnkeep_publish_run: %s: no such election\n", argv[2]);
        return 1;
    }
    ElectionTally tally;
    if (!mkresults(run, *e, nullptr, publish.empty() ? nullptr : &tally)) {
        std::fprintf(stderr, "urnkeep_publish_run: %s: reports not written\n", argv[2]);
        return 1;
    }
    if (publish.empty()) return 0;
    const CalendarDate now = today(system.clock.now());
    const bool posted = platform::file_exists(system.fs, posted_marker_path(run.config, *e));
    PublishedResults r{*e, tally, published_state(*e, now, posted), system.clock.now(),
                       TextCoding{}};
    int status = 0;
    for (const std::string& problem : publish_results(run, publish, r, run.config.elections, now)) {
        std::fprintf(stderr, "urnkeep_publish_run: %s\n", problem.c_str());
        status = 1;
    }
    return status;
}

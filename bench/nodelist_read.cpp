// The nodelist side of the nodelist benchmark: what a run will do with a nodelist, and nothing
// else. Reads the list the setting names (a file, or a base name whose newest numbered file is
// taken) through the product's loader on the kernel's file system, judges it against today,
// and builds the electorate from it.
//
//     urnkeep_nodelist_read SETTING
//
// Prints "<state> <entries> <voters> <seconds>", the seconds those steps took inside the
// process (without starting it). Exit status 0 when the list is current, 1 when it is not,
// 2 on a usage error.
#include <time.h>

#include <cstdio>

#include "config/electorate.h"
#include "config/lookup.h"
#include "driver/load_nodelist.h"
#include "platform/env.h"

using namespace urnkeep;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: urnkeep_nodelist_read SETTING\n");
        return 2;
    }
    timespec start{}, stop{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    platform::SystemEnv system;
    LoadedNodelist n = load_nodelist(system.fs, argv[1], today(system.clock.now()));
    Electorate e = build_electorate(n.list);
    ::clock_gettime(CLOCK_MONOTONIC, &stop);
    double seconds = static_cast<double>(stop.tv_sec - start.tv_sec) +
                     static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
    std::printf("%s %zu %zu %.6f\n", list_state_name(n.verdict.state), n.list.entries.size(),
                e.addresses.size(), seconds);
    if (n.verdict.state != ListState::CURRENT)
        std::fprintf(stderr, "%s\n", n.verdict.reason.c_str());
    return n.verdict.state == ListState::CURRENT ? 0 : 1;
}

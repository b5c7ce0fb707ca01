// The simulation's own program, for `make sim`: runs as many seeds as asked on several
// processes, prints each seed that breaks a promise with the command that runs it again, and
// runs every failing seed twice more to show that it fails the same way.
//
//     urnkeep_sim [--seeds N] [--from S] [--jobs J]   seeds S .. S+N-1 (default 1 .. 1000)
//     urnkeep_sim --seed S [--detail]                 one seed, told in full, run twice
//     urnkeep_sim --regressions                       every seed that ever failed
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/console_capture.h"
#include "sim/simulation.h"

namespace {

using urnkeep::sim::SimResult;

struct Options {
    uint64_t from = 1;
    uint64_t count = 1000;
    int jobs = 2;
    bool one = false;
    bool regressions = false;
    bool detail = false;  // with --seed: the logs and the files the node ends with
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](uint64_t& v) {
            if (i + 1 >= argc) return false;
            v = std::strtoull(argv[++i], nullptr, 10);
            return true;
        };
        uint64_t v = 0;
        if (a == "--seeds" && value(o.count)) continue;
        if (a == "--from" && value(o.from)) continue;
        if (a == "--jobs" && value(v)) {
            o.jobs = static_cast<int>(v < 1 ? 1 : v);
            continue;
        }
        if (a == "--seed" && value(o.from)) {
            o.one = true;
            o.count = 1;
            continue;
        }
        if (a == "--detail") {
            o.detail = true;
            continue;
        }
        if (a == "--regressions") {
            o.regressions = true;
            continue;
        }
        std::fprintf(stderr, "urnkeep_sim: %s: unknown argument\n", a.c_str());
        return false;
    }
    return true;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

SimResult quietly(uint64_t seed, bool detail = false) {
    urnkeep::sim::ConsoleCapture capture;
    return urnkeep::sim::simulate(seed, detail);
}

void tell(const SimResult& r, size_t max_faults) {
    std::printf("seed %llu: %zu broken promise%s (%s)\n", static_cast<unsigned long long>(r.seed),
                r.faults.size(), r.faults.size() == 1 ? "" : "s", r.summary.c_str());
    for (size_t i = 0; i < r.faults.size() && i < max_faults; ++i)
        std::printf("    %s\n", r.faults[i].c_str());
    if (r.faults.size() > max_faults)
        std::printf("    ... and %zu more\n", r.faults.size() - max_faults);
    std::printf("    again: %s\n", urnkeep::sim::reproduce_command(r.seed).c_str());
}

// Runs the failing seed twice more: the same digest each time, the same faults.
bool deterministic(const SimResult& first) {
    SimResult a = quietly(first.seed), b = quietly(first.seed);
    bool same = a.digest == first.digest && b.digest == first.digest && a.faults == first.faults &&
                b.faults == first.faults;
    std::printf("    run twice more: %s\n",
                same ? "the same run, byte for byte" : "NOT the same run");
    return same;
}

int run_one(uint64_t seed, bool detail) {
    SimResult r = quietly(seed, detail);
    if (detail) std::printf("%s", r.detail.c_str());
    std::printf("seed %llu: %s\n  %s\n", static_cast<unsigned long long>(seed), r.summary.c_str(),
                r.stats.c_str());
    if (r.faults.empty()) {
        std::printf("  every promise kept\n");
    } else {
        tell(r, 1000);
    }
    bool same = deterministic(r);
    return r.faults.empty() && same ? 0 : 1;
}

// Each worker runs the seeds of its stride and writes one line per seed to the pipe: the seed,
// and its first fault or nothing.
void worker(const std::vector<uint64_t>& seeds, int k, int jobs, int out) {
    urnkeep::sim::ConsoleCapture capture;
    for (size_t i = static_cast<size_t>(k); i < seeds.size(); i += static_cast<size_t>(jobs)) {
        SimResult r = urnkeep::sim::simulate(seeds[i]);
        capture.clear();
        std::string line = std::to_string(seeds[i]) + (r.faults.empty() ? "" : "\tF") + "\n";
        if (::write(out, line.data(), line.size()) < 0) std::_Exit(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    if (o.one) return run_one(o.from, o.detail);
    std::vector<uint64_t> seeds;
    if (o.regressions) {
        seeds = urnkeep::sim::read_seed_file(URNKEEP_SEED_FILE);
    } else {
        for (uint64_t s = o.from; s < o.from + o.count; ++s) seeds.push_back(s);
    }
    const auto start = std::chrono::steady_clock::now();
    int pipefd[2];
    if (::pipe(pipefd) != 0) return 2;
    std::vector<pid_t> workers;
    for (int k = 0; k < o.jobs; ++k) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            worker(seeds, k, o.jobs, pipefd[1]);
            std::_Exit(0);
        }
        workers.push_back(pid);
    }
    ::close(pipefd[1]);
    std::vector<uint64_t> failed;
    size_t done = 0;
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) {
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            ++done;
            if (line.find('\t') != std::string::npos)
                failed.push_back(std::strtoull(line.c_str(), nullptr, 10));
            if (done % 1000 == 0)
                std::fprintf(stderr, "%zu seeds, %zu failed, %.0f s\n", done, failed.size(),
                             seconds_since(start));
        }
    }
    int crashed = 0;
    for (pid_t pid : workers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
    }
    const double elapsed = seconds_since(start);
    std::sort(failed.begin(), failed.end());
    for (uint64_t s : failed) {
        SimResult r = quietly(s);
        tell(r, 5);
        deterministic(r);
    }
    std::printf("%zu seeds in %.1f s on %d processes: %zu failed%s\n", done, elapsed, o.jobs,
                failed.size(),
                crashed ? ", and a worker crashed (a seed it ran is not counted)" : "");
    return failed.empty() && !crashed && done == seeds.size() ? 0 : 1;
}

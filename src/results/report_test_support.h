// Shared set-up of the results unit tests: a run of their own whose work directory is a
// temporary directory, and elections and ledgers made by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "msgbase/run_state.h"
#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep::test {

class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.mkdir("work");
        cfg().work_dir = dir.path() + "/work\\";
    }

    RunContext& run() { return runs->run; }
    Config& cfg() { return run().config; }
    RunState& state() { return run().state; }
    platform::FileSystem& fs() { return runs->fs(); }

    // ELECT1 of the worked examples: 1993.01.01 to 1993.01.31 in VOTES.
    static Election elect1(std::vector<std::string> choices = {}, uint16_t flags = 0) {
        Election e;
        e.name = "ELECT1";
        e.area = "VOTES";
        e.start_date = {1993, 1, 1};
        e.end_date = {1993, 1, 31};
        e.choices = std::move(choices);
        e.flags = flags;
        return e;
    }

    // Writes the ledger of `name` with CR LF line ends, as the ballot recorder does.
    void write_ledger(const std::string& name, const std::vector<std::string>& lines) const {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        dir.write("work/" + name + ".VOT", text);
    }
    std::string work(const std::string& file) const { return dir.read("work/" + file); }
    bool has(const std::string& file) const { return dir.exists("work/" + file); }

    // Joins lines with CR LF after each.
    static std::string crlf(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& l : lines) out += l + "\r\n";
        return out;
    }

    TempDir dir;
    std::unique_ptr<SystemRun> runs = std::make_unique<SystemRun>();
};

}  // namespace urnkeep::test

#include "driver/load_control.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/system_run.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// The log itself only says that it could not open a file; the run is to end with status 8
// here, where the control file's LOG line is carried out, after a line on standard error.
TEST(CarryOutEffects, ALogThatCannotBeOpenedEndsTheRunWithStatus8) {
    test::TempDir dir;
    test::SystemRun sr;
    std::string ctl = "LOG " + dir.path() + "/missing/urnkeep.log\nNETMAIL " + dir.path() + "\n";
    ControlFileRead read = read_control_text(dir.path() + "/u.ctl", ctl);
    testing::internal::CaptureStderr();
    std::optional<RunStatus> ended = carry_out_effects(sr.run, read);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, std::optional<RunStatus>(RUN_LOG_OPEN));
    EXPECT_NE(err.find("cannot open log"), std::string::npos) << err;
    // Nothing after the LOG line is carried out: the directory is not listed.
    EXPECT_FALSE(sr.run.state.netmail_list);
}

}  // namespace
}  // namespace urnkeep

#include "driver/load_control.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/temp_dir.h"

namespace urnkeep {
namespace {

// The log itself only says that it could not open a file; the run ends with status 8 here,
// where the control file's LOG line is carried out.
TEST(CarryOutEffects, ALogThatCannotBeOpenedEndsTheRunWithStatus8) {
    test::TempDir dir;
    std::string ctl = "LOG " + dir.path() + "/missing/urnkeep.log\n";
    ControlFileRead read = read_control_text(dir.path() + "/u.ctl", ctl);
    EXPECT_EXIT(carry_out_effects(read), ::testing::ExitedWithCode(8), "cannot open log");
    reset_config();
}

}  // namespace
}  // namespace urnkeep

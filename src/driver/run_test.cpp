#include "driver/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace urnkeep {
namespace {

// The calls the walk makes, as "scan" and "r:<name>" ("r:(none)" for a missing name).
std::vector<std::string> walk(const std::vector<std::string>& args) {
    std::vector<std::string> calls;
    walk_arguments(
        args, [&] { calls.push_back("scan"); },
        [&](const char* name) { calls.push_back(std::string("r:") + (name ? name : "(none)")); });
    return calls;
}

TEST(WalkArguments, TheSecondCharacterDecides) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        V calls;
    } cases[] = {
        {{"-S", "/s", "-scan", "-SOMETHING"}, {"scan", "scan", "scan", "scan"}},
        {{"-R", "E1", "/r", "e2", "-results", "E3"}, {"r:E1", "r:e2", "r:E3"}},
        // Not switches, or switches with another second character: passed over.
        {{"foo", "x-r", "-x", "/?", "-", "/", "", "scan", "--scan"}, {}},
        // The results switch takes the next argument whatever it holds.
        {{"-r", "-scan"}, {"r:-scan"}},
        {{"-r", ""}, {"r:"}},
        {{"-scan", "-r"}, {"scan", "r:(none)"}},
        // Switches repeat, in command-line order.
        {{"-r", "E1", "-scan", "-r", "E1", "-scan"}, {"r:E1", "scan", "r:E1", "scan"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "'" + a + "' ";
        EXPECT_EQ(walk(c.args), c.calls) << shown;
    }
}

}  // namespace
}  // namespace urnkeep

// Every test process, and every program a test starts, runs with URNKEEP_SYSTEM_DIR set to
// nothing: a program under test that finds no control file beside it never falls back to the
// machine's own /etc/urnkeep, which on a node would make a test run on the live node. Set
// before main, so that it holds however the tests are started (ctest, or the binary by hand).
// A test of the fallback names a directory of its own making.
#include <cstdlib>

namespace urnkeep::test {
namespace {

const bool system_dir_left_out = [] {
    ::setenv("URNKEEP_SYSTEM_DIR", "", 1);
    return true;
}();

}  // namespace
}  // namespace urnkeep::test

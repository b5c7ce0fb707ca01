// binkd on the loopback for the tests that carry mail between nodes over binkp: finding the
// program, a free port, a server that serves one node until the test ends, and one session.
#pragma once

#include <string>

#include "e2e/crashmail_node.h"

namespace urnkeep::test {

// binkd as it can be started, or empty when it is not installed.
std::string binkd_program();

// Skips the current test, loudly, when binkd is not installed.
#define SKIP_WITHOUT_BINKD(binkd)                                                              \
    do {                                                                                       \
        if ((binkd).empty()) {                                                                 \
            std::fprintf(stderr,                                                               \
                         "\n*** SKIPPED: binkd is not installed: the test over binkp did NOT " \
                         "run (apt-get install binkd) ***\n");                                 \
            GTEST_SKIP() << "binkd is not installed";                                          \
        }                                                                                      \
    } while (0)

// A TCP port on the loopback that nobody listens on just now (other test runs may be running).
int free_port();
bool accepts_connections(int port);

// binkd serving the node of `config` on `port` until the test ends.
class BinkdServer {
  public:
    BinkdServer(const std::string& binkd, const std::string& config, int port);
    ~BinkdServer();
    BinkdServer(const BinkdServer&) = delete;
    BinkdServer& operator=(const BinkdServer&) = delete;

  private:
    int pid_ = -1;
};

// One binkp session of the node of `config` with `callee` ("2:280/1"): what each has for the
// other goes across.
CommandResult binkp_poll(const std::string& binkd, const std::string& config,
                         const std::string& callee, const std::string& cwd);

}  // namespace urnkeep::test

// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe): no
// port is opened and nothing is downloaded; the browser is Debian's chromium, found on PATH or
// named by URNKEEP_CHROMIUM. Its profile, cache and home are inside a directory of the test's.
#pragma once

#include <string>
#include <vector>

#include "support/json.h"

namespace urnkeep::test {

// The browser to use: $URNKEEP_CHROMIUM when set, else chromium (or chromium-browser) on PATH;
// empty when there is none.
std::string find_chromium();
// Prints a loud notice on standard error that the browser tests did not run.
void announce_chromium_skip();

class HeadlessBrowser {
  public:
    // Starts `program` with everything it writes kept in `home` (which must exist); throws
    // when it does not start or does not answer.
    HeadlessBrowser(const std::string& program, const std::string& home);
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    struct Options {
        // The page's own Content-Security-Policy is not applied: what the page's markup would
        // do without it shows.
        bool bypass_csp = false;
    };
    // Opens `url` in a new tab whose network is cut off, waits for its load event and returns
    // every URL the tab asked for, the page's own first; throws when it does not load.
    std::vector<std::string> open(const std::string& url, const Options& options);
    // The value of a JavaScript expression in the page opened last (by value); throws when it
    // throws.
    Json evaluate(const std::string& expression);

  private:
    // Sends one command and waits for its answer; the events that arrive meanwhile are kept.
    Json call(const std::string& method, const std::string& params, bool in_session = true);
    Json next_message();
    void send(const std::string& message);

    int pid_ = -1;
    int to_browser_ = -1, from_browser_ = -1;
    std::string pending_;  // bytes read and not yet taken
    int next_id_ = 1;
    std::string session_;  // of the tab opened last
    std::vector<Json> events_;
};

}  // namespace urnkeep::test

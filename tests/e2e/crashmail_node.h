// Debian's crashmail as the peer tosser of a test node: a crashmail.prefs for the node 2:280/1
// that shares the node's netmail directory (an MSG area) and inbound, an echomail area VOTES
// (MSG) fed by the uplink 2:280/2, a BAD area, a BinkleyTerm outbound and no packer, so that
// everything crashmail exports stays a plain packet that the tests can take apart.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msg_header.h"
#include "support/node.h"

namespace urnkeep::test {

// True when both crashmail and crashwrite can be run.
bool crashmail_available();
// Prints a loud notice on standard error that the crashmail round trips did not run.
void announce_crashmail_skip();

// Skips the current test, loudly, when crashmail is not installed.
#define SKIP_WITHOUT_CRASHMAIL()                                                           \
    do {                                                                                   \
        if (!::urnkeep::test::crashmail_available()) {                                     \
            ::urnkeep::test::announce_crashmail_skip();                                    \
            GTEST_SKIP() << "crashmail is not installed: the round trip against the real " \
                            "tosser did NOT run (apt-get install crashmail)";              \
        }                                                                                  \
    } while (0)

struct CommandResult {
    int status = -1;     // exit status, or 128 + signal
    std::string output;  // standard output and standard error together
};

// The bytes of a file (empty when it cannot be read).
std::string read_file(const std::string& path);
// A file of the source tree, such as "doc/urnkeep.ctl.example".
std::string read_source(const std::string& rel);

// Runs a program (looked up on PATH) in `cwd` and waits for it.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& cwd);

// A message file of an MSG area: the header and the text up to its first NUL.
struct StoredMessage {
    std::string name;
    MsgHeader header;
    std::string text;
};

// The messages of an MSG area directory, in numeric order.
std::vector<StoredMessage> read_msg_area(const std::string& dir);

struct CrashmailOptions {
    // Declares the node's own address as a link without a packet password that may write to
    // VOTES (write-only, so that nothing is sent back to it), so that plain TOSS of the inbound
    // accepts the packets that urnkeep writes there.
    bool accept_own_packets = false;
};

class CrashmailNode {
  public:
    // Sets crashmail up beside `node`, in <root>/cm; netmail and inbound are the node's own.
    explicit CrashmailNode(const TestNode& node, CrashmailOptions options = {});

    // An absolute path below <root>/cm.
    std::string path(const std::string& rel) const;
    const std::string& prefs() const { return prefs_; }

    // Writes one netmail packet with crashwrite into cm/pktin.
    CommandResult write_netmail(const std::string& from_name, const std::string& from_addr,
                                const std::string& to_name, const std::string& to_addr,
                                const std::string& subject, const std::string& text);
    // The command line of crashmail with this node's settings and `args`, to run by hand.
    std::vector<std::string> command(const std::vector<std::string>& args) const;
    // Writes one echomail packet of `area` from the uplink 2:280/2 with crashwrite into
    // cm/pktin.
    CommandResult write_echomail(const std::string& area, const std::string& subject,
                                 const std::string& text);
    CommandResult toss_dir(const std::string& dir);  // TOSSDIR dir NOSECURITY
    CommandResult toss();                            // TOSS (the inbound, with security)
    CommandResult scan();                            // SCAN

    // Every packet in the outbound (BinkleyTerm *.out and *.pkt files, other zones' and
    // points' directories included), as paths relative to cm/, sorted.
    std::vector<std::string> outbound_packets() const;
    // The messages of an MSG area directory below cm/ (or the node's netmail directory when
    // `area_dir` is "netmail"), in numeric order.
    std::vector<StoredMessage> area_messages(const std::string& area_dir) const;
    std::string log() const;

  private:
    CommandResult crashmail(const std::vector<std::string>& args);

    const TestNode& node_;
    std::string base_;
    std::string prefs_;
};

}  // namespace urnkeep::test

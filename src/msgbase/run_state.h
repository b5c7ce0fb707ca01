// What a run learns and changes as it goes, beside the Config that says what the control file
// holds: the listing of the netmail directory, the last message names handed out, the MSGID
// serials reserved, the packet counter, whether every message is looked at, and for each
// election the voters seen and its ledger kept open. The driver starts every run with a fresh
// one and fills it as it carries out the control file's effects.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/electorate.h"
#include "config/key_set.h"
#include "msgbase/msg_list.h"
#include "msgbase/msgid_serial.h"
#include "platform/file_stream.h"

namespace urnkeep {

// The addresses already in an election's ballot ledger, read once per run on first use and
// kept up to date by every append.
struct VoterIndex {
    bool loaded = false;
    KeySet exact;                       // zone, net, node and point, 16 bits each
    std::vector<NodeAddress> patterns;  // ledger entries holding a wildcard part
};

// An election's ledger as the run keeps it open for appending, from its first ballot on.
struct LedgerWriter {
    std::string path;
    platform::FileStream file;
    long size = 0;                // its size before the line being written
    bool new_file = false;        // empty when opened: its directory entry is synced after a line
    bool needs_line_end = false;  // its last line (written by hand) has no line end yet
};

// What the run keeps for one election.
struct ElectionState {
    std::string move_last;  // the last message name used in its move directory
    VoterIndex voters;
    std::shared_ptr<LedgerWriter> ledger;
};

struct RunState {
    std::optional<MsgList> netmail_list;  // taken once, under the run lock
    int netmail_count = 0;                // messages in the listing
    std::string netmail_last;             // the last message name used in the netmail directory
    std::string move_last;                // ... and in the general move directory
    // No usable scan stamp was found: from then on every message not marked received is
    // looked at, by every scan of the run.
    bool scan_all = false;
    MsgidSerials serials;     // the MSGID serials reserved so far
    long packet_counter = 0;  // next packet number to try
    // By election name; an election's entry is made on first use.
    std::map<std::string, ElectionState> elections;
    // A switch found the node in a state it must not work in (said why): the run ends with
    // status 2 once the walk is done.
    bool refused = false;
    // The lists of the ELECTORATE setting, read when the first request needs them.
    std::optional<ListedElectorate> electorate;
    // Requests waited for lists that could not be used (said why): the run ends with status 6.
    bool lists_waited = false;
};

// The run's one RunState.
RunState& run_state();
// Starts over with a fresh RunState: every run, and tests that make several.
void reset_run_state();

// The state the run keeps for `e`.
ElectionState& election_state(const Election& e);

}  // namespace urnkeep

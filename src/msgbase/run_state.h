// One run of the program, as the driver builds it and hands it down: what the control file
// says, the world the run works in, its activity log, and what it learns and changes as it
// goes (the listing of the netmail directory, the last message names handed out, the MSGID
// serials reserved, the packet counter, whether every message is looked at). The driver makes a
// fresh one for every run; nothing of it outlives the run, and nothing of it is shared with
// another run in the same process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/electorate.h"
#include "log/log.h"
#include "msgbase/msg_list.h"
#include "msgbase/msgid_serial.h"
#include "platform/env.h"
#include "platform/file_lock.h"

namespace urnkeep {

struct RunState {
    std::optional<MsgList> netmail_list;  // taken once, under the run lock
    int netmail_count = 0;                // messages in the listing
    std::string netmail_last;             // the last message name used in the netmail directory
    std::string move_last;                // ... and in the general move directory
    // ... and in each election's own move directory, by election name.
    std::map<std::string, std::string> election_move_last;
    // No usable scan stamp was found: from then on every message not marked received is
    // looked at, by every scan of the run.
    bool scan_all = false;
    MsgidSerials serials;     // the MSGID serials reserved so far
    long packet_counter = 0;  // next packet number to try
    // A switch found the node in a state it must not work in (said why): the run ends with
    // status 2 once the walk is done.
    bool refused = false;
    // The lists of the ELECTORATE setting, read when the first request needs them.
    std::optional<ListedElectorate> electorate;
    // Requests waited for lists that could not be used (said why): the run ends with status 6.
    bool lists_waited = false;
};

struct RunContext {
    explicit RunContext(platform::Env& env) : env(env), log(env) {}
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    platform::Env& env;
    Config config;  // what the control file says
    Log log;
    RunState state;
    // The run lock's files, held from before the listing until the run ends (end_run).
    std::vector<platform::LockFile> locks;
};

}  // namespace urnkeep

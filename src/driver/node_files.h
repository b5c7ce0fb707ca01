// The files and directories a run of this control file writes to, and whose they are: what
// `--check` looks at for the user who runs it, and what a run as root looks at before it
// writes anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

struct NodeFile {
    std::string path;  // a DOS path text; a directory's ends in its separator
    std::string what;  // what it is, for messages: "the log", "the ledger of ELECT1"
    bool directory = false;
    bool write = true;  // the run writes into it (false: it only reads it, as a lock file)
};

// Every directory the run writes into (netmail, work, inbound, move, publish) and every file of
// its own in them that it reads or writes: the log, the lock files, the scan stamp, the MSGID
// serial file, the journal, for each election its ledger, reports and posted marker, and the
// published pages.
std::vector<NodeFile> node_files(const Config& cfg);

// Why a run as root would harm the node, and as whom to run instead.
struct ForeignOwner {
    std::string reason;  // "<path> belongs to <user>", "<path> is shared with the group <g>"
    std::string run_as;  // "ftn", "a member of the group fido"
};

// For a run as root: the first of `node_files` (what is there, or for a file not yet there its
// directory) that belongs to another user or is shared with a group other than root's; none
// when the whole node is root's. A run as root on someone else's node would leave files there
// that the node's user cannot use (a log it cannot append to, replies the tosser cannot mark
// sent), so it refuses.
// The owners are those `fs` tells; a file system without owners has none.
std::optional<ForeignOwner> foreign_owner(platform::FileSystem& fs, const Config& cfg);

}  // namespace urnkeep

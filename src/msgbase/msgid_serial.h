// The serial numbers of the MSGID kludge lines of replies and packets.
//
// A duplicate check files a message whose MSGID it has seen before (address and serial) as a
// duplicate, for years. So serials never repeat for a node across runs: they count up from the
// last one reserved, which the work directory keeps twice, in "urnkeep.msgid" and
// "urnkeep.msgid2", and never start below the current time in seconds. A run reserves a block
// of serials at its first MSGID and records the block's end in both files, forced to disk,
// before it uses any of them; a block that cannot be recorded is not used. A copy that is lost
// or damaged is made good from the other. When neither tells the last serial (both lost on a
// node that has run before, both damaged, or the serials used up to ffffffff) no serial is
// handed out: a message that is not written waits, while one that carried a repeated MSGID
// would be thrown away as a duplicate by every tosser that saw the first. Under URNKEEP_CLOCK
// the serials follow from the clock and those files alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

struct RunContext;

// The run's MSGID serials: the next one to hand out and the end of the reserved block.
struct MsgidSerials {
    uint64_t next = 0;
    uint64_t end = 0;    // one past the last reserved serial; next == end: reserve again
    uint32_t block = 0;  // the size of the last block reserved
    bool reserved = false;
    bool unavailable = false;  // no serial can be handed out in this run (logged once)
};

// Serials reserved by a run's first write of the serial files: at least MSGID_BLOCK, and as
// many as the netmail directory listed messages, up to MSGID_BLOCK_MAX; each later block of the
// run is twice as large, up to MSGID_BLOCK_MAX, so that a large run writes the files a few
// times rather than once for every few dozen replies, and a small one skips few serials.
inline constexpr uint32_t MSGID_BLOCK = 64;
inline constexpr uint32_t MSGID_BLOCK_MAX = 4096;

// The serial files' names in the work directory: the file and its copy.
inline constexpr const char* MSGID_FILE = "urnkeep.msgid";
inline constexpr const char* MSGID_COPY = "urnkeep.msgid2";

// The first serial of the next block: after `last` (the last reserved serial, none when the
// node has never reserved one) and not below `now`; none when `last` is the very last serial.
// Decides only.
std::optional<uint32_t> next_block_start(std::optional<uint32_t> last, uint32_t now);

// A serial file's text read back: a hexadecimal number and a line end. None for anything else.
std::optional<uint32_t> parse_serial_file(std::string_view text);

// What the two files tell. Decides only.
enum class SerialState {
    FRESH,    // neither file exists on a node that never ran: the serials start at the clock
    KNOWN,    // `last` is the last serial reserved
    LOST,     // neither file tells: lost on a node that has run, or damaged
    USED_UP,  // the last serial reserved is ffffffff
};
struct SerialFiles {
    SerialState state = SerialState::FRESH;
    uint32_t last = 0;
};
// `copies` holds each file's text, none for a file that is not there (a file that is there but
// cannot be read counts as damaged); `has_run` tells that the robot has worked in this work
// directory before (its owner file is there).
SerialFiles judge_serial_files(const std::vector<std::optional<std::string>>& copies, bool has_run);

// The next MSGID serial of the run; none when no serial can be guaranteed new (logged once,
// with what to do).
std::optional<uint32_t> msgid_serial(RunContext& run);

// Makes sure that the next `count` serials are drawn without a write of the serial files (and
// the sync of the work directory that goes with it), for a caller that must not have the work
// directory synced for a while; false when they cannot be reserved (logged once).
bool reserve_msgid_serials(RunContext& run, uint32_t count);

// Why no MSGID serial can be handed out (neither file tells, or they are used up), without
// writing anything; none when serials can be. For --check.
std::optional<std::string> serial_problem(platform::FileSystem& fs, const Config& cfg);

// Writes both serial files for a work directory that holds neither, as the first run there
// does: every serial below the clock counts as used. A failure (a name that could not be
// looked at, a file not written) leaves the directory unclaimed.
platform::Status start_serial_files(RunContext& run);

}  // namespace urnkeep

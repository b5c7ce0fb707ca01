// The serial numbers of the MSGID kludge lines of replies and packets.
//
// A duplicate check files a message whose MSGID it has seen before (address and serial) as a
// duplicate, for years. So serials never repeat for a node across runs: they count up from the
// last one used, which the work directory keeps in "urnkeep.msgid", and never start below the
// current time in seconds, so that a lost file does not bring old serials back. A run reserves
// a block of serials at its first MSGID and records the block's end before it uses any of
// them. Under URNKEEP_CLOCK the serials follow from the clock and that file alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace urnkeep {

struct RunContext;

// The run's MSGID serials: the next one to hand out and the end of the reserved block.
struct MsgidSerials {
    uint32_t next = 0;
    uint32_t end = 0;    // one past the last reserved serial; next == end: reserve again
    uint32_t block = 0;  // the size of the last block reserved
    bool reserved = false;
};

// Serials reserved by a run's first write of the serial file: at least MSGID_BLOCK, and as
// many as the netmail directory listed messages, up to MSGID_BLOCK_MAX; each later block of the
// run is twice as large, up to MSGID_BLOCK_MAX, so that a large run writes the file a few times
// rather than once for every few dozen replies, and a small one skips few serials.
inline constexpr uint32_t MSGID_BLOCK = 64;
inline constexpr uint32_t MSGID_BLOCK_MAX = 4096;

// The serial file's name in the work directory.
inline constexpr const char* MSGID_FILE = "urnkeep.msgid";

// The first serial of the next block: after `last` (the file's last reserved serial, none
// when there is no readable file) and not below `now`. Decides only.
uint32_t next_block_start(std::optional<uint32_t> last, uint32_t now);

// The file's text read back: a hexadecimal number and a line end. None for anything else.
std::optional<uint32_t> parse_serial_file(std::string_view text);

// The next MSGID serial of the run.
uint32_t msgid_serial(RunContext& run);

// Makes sure that the next `count` serials are drawn without a write of the serial file (and
// the sync of the work directory that goes with it), for a caller that must not have the work
// directory synced for a while: the posting, between its marker and its packets.
void reserve_msgid_serials(RunContext& run, uint32_t count);

}  // namespace urnkeep

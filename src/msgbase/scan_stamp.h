// The scan stamp: what each robot's last scan of a netmail directory judged there for good.
//
// "urnkeep.tim" in the netmail directory. For each robot, by its address, it records the inode
// and the modification time of every listed message that the robot's last scan looked at and
// never needs to look at again: one not for the robot, or marked already. A message is new to a
// robot when its record does not hold the message as the listing finds it now, so newness never
// rests on what the clock said: a message written while the clock stood an hour back, or put
// there with an old time (moved in, copied with its time), has an inode or a time that no record
// holds. Each robot keeps a record of its own, so robots sharing a netmail directory never
// decide for one another. The last line checks everything before it: a stamp that a power
// failure cut short or emptied, or that someone overwrote, holds no record at all.
//
//     urnkeep scan stamp
//     robot 2:280/1.0 2
//     1234 1767225600
//     1240 1767225614
//     check b08ba437b060cacd
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

// A message as the listing found it, by which the record knows it.
struct SeenFile {
    uint64_t inode = 0;
    std::time_t mtime = 0;
    auto operator<=>(const SeenFile&) const = default;
};

// One robot's record, in ascending order.
struct SeenFiles {
    std::vector<SeenFile> files;
};

// One robot's record as the stamp holds it: the robot, and its lines, left as text so that a
// robot writes another's record back as it found it.
struct StampRecord {
    std::string robot;
    size_t count = 0;
    std::string lines;  // `count` lines "inode mtime\n"
};

struct ScanStamp {
    std::vector<StampRecord> records;  // in the order of the file
};

// The name a robot's record goes by: its address, "z:n/f.p" ("-" for a robot without one).
std::string robot_key(const std::optional<NodeAddress>& address);

// The stamp's text read back; none when it is damaged (or empty, as an earlier version left it).
std::optional<ScanStamp> parse_scan_stamp(std::string_view text);
// The record of `robot`, none when the stamp has none or its lines are not a record.
std::optional<SeenFiles> seen_files_of(const ScanStamp& stamp, const std::string& robot);
// The stamp with `robot`'s record put in place of the one it had, or after the others.
std::string scan_stamp_text(const ScanStamp& stamp, const std::string& robot, SeenFiles seen);

// True when `seen` holds the file as the listing found it.
bool seen_before(const SeenFiles& seen, const platform::ListedFile& file);
// True when a file's time lies far enough before the listing (by the file system's clock) that
// anything written into it later gives it another time. A file changed within the last two
// seconds may change again within the same second, which its time does not show.
bool settled(const platform::ListedFile& file, std::time_t files_listed_at);

}  // namespace urnkeep

// Fuzz target: the reader of the scan stamp, a file in the netmail directory that a power
// failure or any other program may leave in any state. Whatever it holds, reading it never
// fails other than by finding no stamp, a record read back is in order, and a stamp written
// from what was read reads back to the same records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "msgbase/scan_stamp.h"

using namespace urnkeep;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<ScanStamp> stamp = parse_scan_stamp(text);
    if (!stamp) return 0;
    // A whole stamp is its own text written again: a robot that renews its record leaves the
    // others' as it found them.
    const std::string robot = stamp->records.empty() ? "2:280/1.0" : stamp->records[0].robot;
    std::optional<SeenFiles> mine = seen_files_of(*stamp, robot);
    if (mine) {
        fuzz::check(std::is_sorted(mine->files.begin(), mine->files.end()),
                    "a record was read back out of order");
    }
    std::string again = scan_stamp_text(*stamp, robot, mine.value_or(SeenFiles{}));
    std::optional<ScanStamp> back = parse_scan_stamp(again);
    fuzz::check(back.has_value(), "a stamp written from one read back is not whole");
    auto others = [&](const ScanStamp& s) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const StampRecord& r : s.records)
            if (r.robot != robot) out.emplace_back(r.robot, r.lines);
        return out;
    };
    fuzz::check(others(*back) == others(*stamp), "another robot's record was changed");
    if (mine) {
        std::optional<SeenFiles> reread = seen_files_of(*back, robot);
        fuzz::check(reread.has_value(), "the robot's own record was lost");
        SeenFiles unique = *mine;
        unique.files.erase(std::unique(unique.files.begin(), unique.files.end()),
                           unique.files.end());
        fuzz::check(reread->files == unique.files, "the robot's own record changed");
    }
    return 0;
}

// The program's name and version, as the banner, the activity log, the replies and the packets
// show them.
#pragma once

namespace urnkeep {

inline constexpr const char* PROGRAM_NAME = "urnkeep";
inline constexpr const char* PROGRAM_VERSION = "1.23";

}  // namespace urnkeep

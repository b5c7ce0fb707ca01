// The canned texts named in the control file, copied into replies and reports.
#pragma once

#include <optional>
#include <string>

#include "platform/file_stream.h"

namespace urnkeep {

// Copies the text at `path` on `fs` into `out` as it stands; false when no text is
// configured, or when it cannot be opened (a line that says so is written instead).
bool include_text(platform::FileSystem& fs, platform::FileStream& out,
                  const std::optional<std::string>& path);

}  // namespace urnkeep

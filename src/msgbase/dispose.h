// Moving handled messages away, or deleting them.
#pragma once

#include <string>

namespace urnkeep {

// Moves `src` to `dst`; returns 0 when the source does not exist, else 1.
int move_message(const std::string& src, const std::string& dst);
// Moves `path` into `dir` under the next number of `last`.
int move_to_directory(const std::string& path, const std::string& dir, std::string& last);
// The general disposal of a handled message.
void dispose_message(const std::string& path);

}  // namespace urnkeep

// The files of the publish directory: each written whole under a temporary name and renamed
// into place, and never over a file that this system did not write, since the directory may
// be part of a web site with pages of the sysop's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "results/page_text.h"
#include "results/published_results.h"

namespace urnkeep {

// Why the file at `path` may not be replaced, or "" when it may: nothing is there, or a
// regular file that carries `mark` within its first 512 bytes. A directory, a link, a FIFO or
// a file without the mark is someone else's.
std::string replace_problem(const std::string& path, std::string_view mark);

// Writes `name` in the directory `dir` (a directory text that ends in a backslash or a slash)
// with the text that `render` gives, as it is given ("\n" line ends). "" when it was written;
// else "path: reason", which is logged as well, and whatever had the name before stays.
[[nodiscard]] std::string publish_file(const std::string& dir, const std::string& name,
                                       std::string_view mark,
                                       const std::function<void(PageText&)>& render);

// The node's elections as the index lists them: which have a page in `dir`, and the state of
// each by its dates, today and its posted marker; `r` is the one being published now.
std::vector<IndexEntry> index_entries(const std::string& dir, const std::vector<Election>& all,
                                      const CalendarDate& today, const PublishedResults& r);

// The election's JSON, its page, then the index of `all` the node's elections, each written
// whole. The index is written even when the election's files could not be. The problems, each
// "path: reason" and logged; none when everything was written.
std::vector<std::string> publish_results(const std::string& dir, const PublishedResults& r,
                                         const std::vector<Election>& all,
                                         const CalendarDate& today);

}  // namespace urnkeep

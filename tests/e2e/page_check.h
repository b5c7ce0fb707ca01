// What a real browser shows of the published pages, checked against the .RES report of the
// same ledger. Reusable: give it the files, wherever they were written (by a test that calls
// the renderers, or by `urnkeep -r` itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "e2e/browser.h"

namespace urnkeep::test {

// The faults of the page at `page_path`, one sentence each: the page asks for anything but
// itself; an element, an attribute or a script that the renderer never writes is in its DOM
// (so voter text became markup) or something ran; the page's own policy and style are not in
// force; a bar's length does not follow its count; the table or the ballot lists disagree with
// `res` (the .RES of the same ledger). The page is opened twice: as it is, and once more with
// its Content-Security-Policy set aside, so that what its markup alone would do shows.
std::vector<std::string> page_faults(HeadlessBrowser& browser, const std::string& page_path,
                                     std::string_view res);

// The faults of the index page at `path`: it asks for anything but itself, holds foreign
// markup, or does not link exactly `pages` (file names) and their JSON files.
std::vector<std::string> index_faults(HeadlessBrowser& browser, const std::string& path,
                                      const std::vector<std::string>& pages);

}  // namespace urnkeep::test

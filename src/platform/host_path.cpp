#include "platform/host_path.h"

#include <algorithm>
#include <vector>

#include "platform/file_system.h"
#include "platform/letter_case.h"

namespace urnkeep::platform {

namespace {

// A name with at most this many letters is looked up by trying each of its spellings in upper
// and lower case (at most 16), which costs less than reading a directory of any size.
constexpr size_t MAX_SPELLED_LETTERS = 4;

// The entry of directory `dir` (empty, or ending in '/') whose name equals `name` without
// regard to case, `name` as written excepted (the callers have tried it); the alphabetically
// first one when several do, so that the choice does not depend on the order in which the
// file system happens to list them.
bool find_in_dir(FileSystem& fs, const std::string& dir, const std::string& name,
                 std::string& found) {
    std::vector<size_t> letters;
    for (size_t i = 0; i < name.size(); ++i) {
        if (is_letter(name[i])) letters.push_back(i);
    }
    std::vector<std::string> hits;
    if (letters.size() <= MAX_SPELLED_LETTERS) {
        std::string spelling = name;
        for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
            for (size_t k = 0; k < letters.size(); ++k) {
                char u = upper_letter(name[letters[k]]);
                spelling[letters[k]] = (mask >> k) & 1 ? lower_letter(u) : u;
            }
            if (spelling != name && exists(fs, (dir.empty() ? "./" : dir) + spelling))
                hits.push_back(spelling);
        }
    } else {
        Result<std::vector<std::string>> listed = fs.list_dir(dir.empty() ? "." : dir);
        if (!listed.ok()) return false;
        for (std::string& entry : listed.value) {
            if (equal_nocase(entry, name)) hits.push_back(std::move(entry));
        }
    }
    if (hits.empty()) return false;
    found = *std::min_element(hits.begin(), hits.end());
    return true;
}

}  // namespace

std::string slash_path(std::string_view dos_path) {
    std::string_view p = dos_path;
    if (p.size() >= 2 && p[1] == ':' && is_letter(p[0])) {
        p.remove_prefix(2);
    }
    std::string out(p);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string host_path(FileSystem& fs, std::string_view dos_path) {
    std::string path = slash_path(dos_path);
    if (path.empty()) return path;

    // Most often only the last component is in question (a file about to be created, or one
    // that a tosser named in lower case), in a directory that exists as written. When a watch
    // on that directory knows the name is there in no spelling, that is the answer.
    size_t slash = path.rfind('/');
    std::string dir, name;
    if (slash != std::string::npos && slash + 1 < path.size()) {
        dir = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
        if (name != "." && name != ".." && fs.known_absent(dir, name)) return path;
    }
    if (exists(fs, path)) return path;
    if (!name.empty() && name != "." && name != ".." && exists(fs, dir)) {
        std::string found;
        return find_in_dir(fs, dir, name, found) ? dir + found : path;
    }

    // Walk the components, resolving each one that does not exist as written.
    std::string done;  // resolved prefix, ends in '/' unless empty
    size_t pos = 0;
    if (path[0] == '/') {
        done = "/";
        pos = 1;
    }
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        bool last = slash == std::string::npos;
        std::string comp = path.substr(pos, last ? std::string::npos : slash - pos);
        pos = last ? path.size() : slash + 1;
        if (comp.empty()) continue;  // doubled slash
        std::string candidate = done + comp;
        if (comp != "." && comp != ".." && !exists(fs, candidate)) {
            std::string found;
            if (find_in_dir(fs, done, comp, found)) {
                candidate = done + found;
            } else {
                // Not there in any case: keep the rest as written.
                std::string rest = path.substr(pos);
                return candidate + (last ? "" : "/") + rest;
            }
        }
        done = candidate + (last ? "" : "/");
    }
    return done;
}

}  // namespace urnkeep::platform

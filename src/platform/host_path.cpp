#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace urnkeep::platform {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of directory `dir` whose name equals `name` without regard to case; the
// alphabetically first one when several do, so that the choice does not depend on the order
// in which the file system happens to list them.
bool find_in_dir(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    std::vector<std::string> hits;
    while (struct dirent* e = ::readdir(d)) {
        if (same_name(e->d_name, name)) hits.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (hits.empty()) return false;
    found = *std::min_element(hits.begin(), hits.end());
    return true;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

std::string slash_path(std::string_view dos_path) {
    std::string_view p = dos_path;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
        p.remove_prefix(2);
    }
    std::string out(p);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string host_path(std::string_view dos_path) {
    std::string path = slash_path(dos_path);
    if (path.empty() || exists(path)) return path;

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
        if (comp != "." && comp != ".." && !exists(candidate)) {
            std::string found;
            if (find_in_dir(done, comp, found)) {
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

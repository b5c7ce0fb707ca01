#include "platform/dir_search.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/host_path.h"

namespace urnkeep::platform {

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Leading digits of a name without leading zeros, for ordering by number of any size.
std::string_view leading_number(std::string_view name) {
    size_t end = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    size_t start = 0;
    while (start < end && name[start] == '0') ++start;
    return name.substr(start, end - start);
}

bool by_number_then_name(const std::string& a, const std::string& b) {
    std::string_view na = leading_number(a), nb = leading_number(b);
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    return a < b;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_short_name(std::string_view name) {
    if (name.empty() || name.size() > 12) return false;
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return name.size() <= 8;
    if (dot == 0 || dot > 8) return false;
    std::string_view ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && ext.find('.') == std::string_view::npos;
}

namespace {

// The directory and the name pattern of a search pattern, as the file system takes them.
struct SearchPlace {
    std::string dir;
    std::string name_part;
};

SearchPlace place_of(std::string_view pattern) {
    std::string slash = slash_path(pattern);
    size_t cut = slash.rfind('/');
    std::string dir_part = cut == std::string::npos ? std::string() : slash.substr(0, cut + 1);
    std::string name_part = cut == std::string::npos ? slash : slash.substr(cut + 1);
    return {dir_part.empty() ? std::string(".") : host_path(dir_part), name_part};
}

bool matches(const SearchPlace& at, std::string_view name) {
    return is_short_name(name) && wildcard_match(at.name_part, name);
}

std::vector<std::string> search(std::string_view pattern, bool regular_only) {
    SearchPlace at = place_of(pattern);
    std::vector<std::string> names;
    // A symbolic link is not an ordinary file of this directory: whatever it points at (a
    // ledger, another user's file, a FIFO) is never handled as a message.
    Result<std::vector<std::string>> listed =
        regular_only ? fs().list_regular_files(at.dir) : fs().list_dir(at.dir);
    if (!listed.ok()) return names;
    for (std::string& name : listed.value) {
        if (matches(at, name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), by_number_then_name);
    return names;
}

}  // namespace

std::vector<std::string> dir_search(std::string_view pattern) {
    return search(pattern, true);
}

std::vector<ListedFile> dir_search_with_times(std::string_view pattern) {
    SearchPlace at = place_of(pattern);
    std::vector<ListedFile> files;
    Result<std::vector<ListedFile>> listed = fs().list_regular_files_with_times(at.dir);
    if (!listed.ok()) return files;
    for (ListedFile& f : listed.value) {
        if (matches(at, f.name)) files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
        return by_number_then_name(a.name, b.name);
    });
    return files;
}

std::vector<std::string> dir_entries(std::string_view pattern) {
    return search(pattern, false);
}

}  // namespace urnkeep::platform

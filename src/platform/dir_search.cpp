#include "platform/dir_search.h"

#include <algorithm>
#include <cstdint>

#include "platform/file_system.h"
#include "platform/host_path.h"
#include "platform/letter_case.h"

namespace urnkeep::platform {

namespace {

// The number that a name begins with (0 when it begins with none). Names have the 8.3 form, so
// it has at most eight digits.
uint64_t leading_number(std::string_view name) {
    uint64_t v = 0;
    for (size_t i = 0; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        v = v * 10 + static_cast<uint64_t>(name[i] - '0');
    return v;
}

// Puts `items` in ascending order of their names' leading numbers, then of their names. Each
// number is read once, not at every comparison, and the items are moved once.
template <class T, class NameOf>
void sort_by_number_then_name(std::vector<T>& items, NameOf name_of) {
    struct Key {
        uint64_t number;
        size_t index;
    };
    std::vector<Key> keys(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys[i] = {leading_number(name_of(items[i])), i};
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.number != b.number) return a.number < b.number;
        return name_of(items[a.index]) < name_of(items[b.index]);
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const Key& k : keys) sorted.push_back(std::move(items[k.index]));
    items = std::move(sorted);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || upper_letter(pattern[p]) == upper_letter(name[n]))) {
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

SearchPlace place_of(FileSystem& fs, std::string_view pattern) {
    std::string slash = slash_path(pattern);
    size_t cut = slash.rfind('/');
    std::string dir_part = cut == std::string::npos ? std::string() : slash.substr(0, cut + 1);
    std::string name_part = cut == std::string::npos ? slash : slash.substr(cut + 1);
    return {dir_part.empty() ? std::string(".") : host_path(fs, dir_part), name_part};
}

bool matches(const SearchPlace& at, std::string_view name) {
    return is_short_name(name) && wildcard_match(at.name_part, name);
}

std::vector<std::string> search(FileSystem& fs, std::string_view pattern, bool regular_only) {
    SearchPlace at = place_of(fs, pattern);
    std::vector<std::string> names;
    // A symbolic link is not an ordinary file of this directory: whatever it points at (a
    // ledger, another user's file, a FIFO) is never handled as a message.
    Result<std::vector<std::string>> listed =
        regular_only ? fs.list_regular_files(at.dir) : fs.list_dir(at.dir);
    if (!listed.ok()) return names;
    for (std::string& name : listed.value) {
        if (matches(at, name)) names.push_back(std::move(name));
    }
    sort_by_number_then_name(names, [](const std::string& n) -> const std::string& { return n; });
    return names;
}

}  // namespace

std::vector<std::string> dir_search(FileSystem& fs, std::string_view pattern) {
    return search(fs, pattern, true);
}

std::vector<ListedFile> dir_search_with_times(FileSystem& fs, std::string_view pattern) {
    SearchPlace at = place_of(fs, pattern);
    std::vector<ListedFile> files;
    Result<std::vector<ListedFile>> listed = fs.list_regular_files_with_times(at.dir);
    if (!listed.ok()) return files;
    for (ListedFile& f : listed.value) {
        if (matches(at, f.name)) files.push_back(std::move(f));
    }
    sort_by_number_then_name(files,
                             [](const ListedFile& f) -> const std::string& { return f.name; });
    return files;
}

std::vector<std::string> dir_entries(FileSystem& fs, std::string_view pattern) {
    return search(fs, pattern, false);
}

}  // namespace urnkeep::platform

#include "msgbase/msg_number.h"

#include <algorithm>
#include <vector>

#include "config/text_scan.h"
#include "platform/dir_search.h"
#include "platform/format.h"

namespace urnkeep {

long message_number(const std::string& name) {
    long n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > MAX_MESSAGE_NUMBER) return MAX_MESSAGE_NUMBER;
    }
    return n;
}

int scan_highest_message(platform::FileSystem& fs, std::string& last, const std::string& dir) {
    std::vector<std::string> names = platform::dir_search(fs, dir + "*.MSG");
    if (names.empty()) return -1;
    last = names.front();
    for (const std::string& name : names) {
        if (message_number(name) > message_number(last)) last = name;
    }
    return static_cast<int>(names.size());
}

namespace {

// A Linux tosser names its files in lower case; the names that follow keep its spelling.
std::string extension_of(const std::string& last) {
    std::string ext = ".MSG";
    size_t dot = last.rfind('.');
    if (dot != std::string::npos && equal_nocase(std::string_view(last).substr(dot), ext)) {
        ext = last.substr(dot);
    }
    return ext;
}

}  // namespace

std::string& next_message_name(std::string& last) {
    last = sformat("%ld", message_number(last) + 1) + extension_of(last);
    return last;
}

std::string next_free_message_name(platform::FileSystem& fs, std::string& last,
                                   const std::string& dir) {
    if (message_number(last) < MAX_MESSAGE_NUMBER) return next_message_name(last);
    // Nothing above the highest number is left: the lowest number that no file in the
    // directory has, in any letter case and whatever the file is.
    std::vector<long> used;
    for (const std::string& name : platform::dir_entries(fs, dir + "*.MSG"))
        used.push_back(message_number(name));
    std::sort(used.begin(), used.end());
    long n = 1;
    for (long u : used) {
        if (u > n) break;
        if (u == n) ++n;
    }
    if (n > MAX_MESSAGE_NUMBER) return std::string();
    last = sformat("%ld", n) + extension_of(last);
    return last;
}

}  // namespace urnkeep

#include "msgbase/msg_number.h"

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

int scan_highest_message(std::string& last, const std::string& dir) {
    std::vector<std::string> names = platform::dir_search(dir + "*.MSG");
    if (names.empty()) return -1;
    last = names.front();
    for (const std::string& name : names) {
        if (message_number(name) > message_number(last)) last = name;
    }
    return static_cast<int>(names.size());
}

std::string& next_message_name(std::string& last) {
    long n = message_number(last) + 1;
    // A Linux tosser names its files in lower case; the names that follow keep its spelling.
    std::string ext = ".MSG";
    size_t dot = last.rfind('.');
    if (dot != std::string::npos && equal_nocase(std::string_view(last).substr(dot), ext)) {
        ext = last.substr(dot);
    }
    last = sformat("%ld", n) + ext;
    return last;
}

}  // namespace urnkeep

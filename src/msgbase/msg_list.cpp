#include "msgbase/msg_list.h"

#include "msgbase/msg_number.h"
#include "platform/dir_search.h"
#include "platform/file_ops.h"

namespace urnkeep {

namespace {

bool has_drive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

std::string prefix_of(platform::FileSystem& fs, const std::string& pattern) {
    std::string drive = has_drive(pattern) ? pattern.substr(0, 2) : std::string();
    std::string rest = pattern.substr(drive.size());
    size_t cut = rest.find_last_of("\\/");
    if (cut != std::string::npos) return drive + rest.substr(0, cut + 1);
    std::string cur = platform::current_dir(fs);
    if (cur.empty() || cur.back() != '/') cur += '/';
    return drive + cur;
}

}  // namespace

std::optional<MsgList> build_msg_list(platform::Env& env, const std::string& pattern) {
    MsgList list;
    list.pattern = pattern;
    list.dir_prefix = prefix_of(env.fs, pattern);
    // Taken before the search, so that whatever arrives during it counts as arrived after.
    list.listed_at = env.clock.now();
    // One search gives both the count and the names, so the two always agree.
    list.names = platform::dir_search(env.fs, pattern);
    for (size_t i = 0; i < list.names.size(); ++i) {
        if (!list.highest ||
            message_number(list.names[i]) > message_number(list.names[*list.highest])) {
            list.highest = i;
        }
    }
    return list;
}

int msg_list_count(const MsgList& list) {
    return static_cast<int>(list.names.size());
}

const std::string* msg_list_highest(const MsgList& list) {
    return list.highest ? &list.names[*list.highest] : nullptr;
}

const std::string* next_msg_path(MsgList& list) {
    if (list.cursor >= list.names.size()) return nullptr;
    list.path = list.dir_prefix + list.names[list.cursor++];
    return &list.path;
}

}  // namespace urnkeep

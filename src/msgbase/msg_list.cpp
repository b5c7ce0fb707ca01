/*
 * Lists the message files once and hands out their paths one by one. Building the list fixes the
 * path prefix, the times, the names and the highest number; walking it then only moves a cursor.
 * Files that arrive later are therefore not in it.
 */
#include "msgbase/msg_list.h"

#include "msgbase/msg_number.h"
#include "platform/dir_search.h"
#include "platform/file_ops.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

bool has_drive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && is_letter(p[0]);
}

// Keeps the separator, so a name can be appended directly. For "C:*.MSG" in the directory /n the
// prefix is "C:/n/".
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

std::optional<MsgList> build_msg_list(platform::Env& env, const std::string& pattern,
                                      bool with_times) {
    MsgList list;
    list.pattern = pattern;
    list.dir_prefix = prefix_of(env.fs, pattern);
    // Taken before the search, so that whatever arrives during it counts as arrived after.
    list.listed_at = env.clock.now();
    list.files_listed_at = env.fs.file_time_now();
    // One search gives the count, the names and their times, so that they always agree.
    if (with_times) {
        list.files = platform::dir_search_with_times(env.fs, pattern);
    } else {
        for (std::string& name : platform::dir_search(env.fs, pattern))
            list.files.push_back({std::move(name), 0, 0, false});
    }
    // Only a greater number replaces the highest, so the first of equal ones stays. An empty list
    // leaves it unset.
    for (size_t i = 0; i < list.files.size(); ++i) {
        if (!list.highest ||
            message_number(list.files[i].name) > message_number(list.files[*list.highest].name)) {
            list.highest = i;
        }
    }
    return list;
}

int msg_list_count(const MsgList& list) {
    return static_cast<int>(list.files.size());
}

const std::string* msg_list_highest(const MsgList& list) {
    return list.highest ? &list.files[*list.highest].name : nullptr;
}

const std::string* next_msg_path(MsgList& list) {
    if (list.cursor >= list.files.size()) return nullptr;
    // The cursor moves past the name here, which is why last_listed looks one place back.
    list.path = list.dir_prefix + list.files[list.cursor++].name;
    return &list.path;
}

// Call it only after next_msg_path has returned a path: at cursor 0 the index wraps around and
// at() throws.
const platform::ListedFile& last_listed(const MsgList& list) {
    return list.files.at(list.cursor - 1);
}

bool msg_list_unwalked(const MsgList& list) {
    return list.cursor == 0;
}

}  // namespace urnkeep

// The records that hold what the control file says: one Config for each run, built from the
// control file, and its Election records. What a run learns and changes is kept apart
// (RunState).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_name.h"

namespace urnkeep {

inline constexpr const char* DEFAULT_ORIGIN = "< urnkeep default origin >";

// A network address; a part of -1 in a list entry is a wildcard.
struct NodeAddress {
    int16_t zone = 0;
    int16_t net = 0;
    int16_t node = 0;
    int16_t point = 0;
    bool operator==(const NodeAddress&) const = default;
};

struct CalendarDate {
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    bool operator==(const CalendarDate&) const = default;
};

// Config.flags
inline constexpr uint16_t FLAG_DIRECT = 0x0001;
inline constexpr uint16_t FLAG_KILL_HANDLED = 0x0002;
inline constexpr uint16_t FLAG_FORCE_INTL = 0x0010;
inline constexpr uint16_t FLAG_SCAN_ALL = 0x0020;
// A message whose Sent is set but Local clear counts as incoming (tossers that mark every
// import Sent, such as crashmail).
inline constexpr uint16_t FLAG_PROCESS_SENT = 0x0040;

// Election.flags
inline constexpr uint16_t ELECTION_PRIVATE = 0x0001;
inline constexpr uint16_t ELECTION_NULL_OK = 0x0004;
inline constexpr uint16_t ELECTION_UNLISTED_OK = 0x0008;
// Only the addresses that the nodelist (and the pointlist) of the ELECTORATE setting lists vote,
// narrowed by VALID and REJECT.
inline constexpr uint16_t ELECTION_LISTED = 0x0010;
// A ballot counts only once its sender's node has confirmed it with the code sent to it.
inline constexpr uint16_t ELECTION_CONFIRM = 0x0020;

// Message attribute bits
inline constexpr uint16_t ATTR_PRIVATE = 0x0001;
inline constexpr uint16_t ATTR_CRASH = 0x0002;
inline constexpr uint16_t ATTR_RECD = 0x0004;
inline constexpr uint16_t ATTR_SENT = 0x0008;
inline constexpr uint16_t ATTR_KILL_SENT = 0x0080;
inline constexpr uint16_t ATTR_LOCAL = 0x0100;
inline constexpr uint16_t ATTR_HOLD = 0x0200;

// The code page in which the published results read 8-bit voter text that is not UTF-8.
enum class CodePage : uint8_t { CP437, CP850, CP866, LATIN_1 };

// Capacity of an election's valid and rejected lists; a longer list ends the run.
inline constexpr size_t MAX_LIST_ADDRESSES = 600;

struct Election {
    std::string name;  // at most 8 characters
    std::optional<std::string> area;
    std::optional<std::string> move_dir;
    uint16_t flags = 0;
    CalendarDate end_date;
    CalendarDate start_date;
    std::optional<std::string> info_text;
    std::optional<std::string> results_text;
    std::vector<std::string> choices;
    std::vector<NodeAddress> valid;
    std::vector<NodeAddress> rejected;
};

struct Config {
    std::optional<std::string> work_dir;
    std::optional<std::string> netmail_dir;
    std::optional<std::string> inbound_dir;
    std::string origin = DEFAULT_ORIGIN;
    std::optional<std::string> move_dir;
    std::optional<std::string> log_path;
    std::optional<std::string> lock_path;    // the run lock the tosser shares (BUSYLOCK)
    std::optional<std::string> gazette_dir;  // where -r publishes the results (GAZETTE)
    CodePage gazette_code_page = CodePage::CP437;
    std::optional<NodeAddress> my_address;
    uint16_t flags = 0;
    uint16_t reply_attr = ATTR_LOCAL;
    uint16_t echo_attr = ATTR_LOCAL;
    std::vector<Election> elections;
    std::optional<std::string> text_active;
    std::optional<std::string> text_choices;
    std::optional<std::string> text_receipt;
    std::optional<std::string> text_duplicate;
    std::optional<std::string> text_not_validated;
    std::optional<std::string> text_bad_choice;
    std::optional<std::string> text_not_defined;
    std::optional<std::string> text_too_late;
    std::optional<std::string> text_too_soon;
    std::optional<std::string> text_help;
    std::optional<std::string> text_enquiry;     // ENQUIRY: heads the confirmation request
    std::optional<std::string> text_wrong_code;  // UNCONFIRMED: a code that confirms nothing
    // ELECTORATE: the nodelist (a file, or a base name whose newest NODELIST.nnn is read), the
    // pointlist, and how many days old a list may be and still decide who votes (absent: the
    // bound of nodelist_choice.h).
    std::optional<std::string> nodelist_path;
    std::optional<std::string> pointlist_path;
    std::optional<int> list_max_age;
};

}  // namespace urnkeep

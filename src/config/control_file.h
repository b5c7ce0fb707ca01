// The control file reader: takes the control file's text and gives the run's Config, the
// problems found in it (with their line numbers) and the effects a run must carry out in
// order (open the log, list the netmail directory, ...). It opens no file and ends nothing,
// so that it can be called by `--check`, by tests and by the fuzzer alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace urnkeep {

// Characters kept of an election name and of the origin text.
inline constexpr size_t ELECTION_NAME_MAX = 8;
inline constexpr size_t ORIGIN_MAX = 80;

// The most days old that ELECTORATE lets a list be and still decide who votes.
inline constexpr int MAX_LIST_AGE = 365;

// Something in the control file that will not do what its writer most likely meant. An error
// makes the node misbehave for certain; a warning is very likely a slip.
struct ControlProblem {
    int line = 0;  // 0: the file as a whole
    bool error = false;
    std::string text;
};

// What a run must do, in this order, for the control file it read.
enum class EffectKind {
    OPEN_LOG,      // path: the log to open for appending (status 8 when it cannot be)
    LIST_NETMAIL,  // path: the netmail directory to list
    SCAN_MOVE,     // path: a move directory whose highest message number is wanted
    LOG_TEXT,      // text: a line for the log
    END_RUN,       // status: end the run here; text: the reason, for standard error
};

struct ControlEffect {
    EffectKind kind;
    int line = 0;
    std::string path;
    std::string text;
    int election = -1;  // SCAN_MOVE: the election's index, or -1 for the general move directory
    int status = 0;
};

// A directory or file named in the control file, for the checks that look at the disk.
enum class PathKind {
    NETMAIL_DIR,
    WORK_DIR,
    INBOUND_DIR,
    MOVE_DIR,
    LOG_FILE,
    LOCK_FILE,
    GAZETTE_DIR,
    TEXT_FILE
};

struct NamedPath {
    PathKind kind;
    int line = 0;
    std::string keyword;  // as written in the table (WORKDIR, HELPTEXT, ...)
    std::string path;
};

struct ControlFileRead {
    std::string path;  // the control file, as named
    Config config;
    std::vector<ControlProblem> problems;
    std::vector<ControlEffect> effects;
    std::vector<NamedPath> paths;
    std::vector<int> election_lines;  // the DEFINE line of each election
    int address_line = 0;             // the ADDRESS line that set my_address, 0 when none
    int netmail_line = 0;             // the last NETMAIL line, 0 when none
    int electorate_line = 0;          // the last ELECTORATE line, 0 when none
};

// Reads the control file at `path`, whose bytes are `text`. The bytes are read as a DOS text
// file: every CR is dropped and a Ctrl-Z ends the file.
ControlFileRead read_control_text(const std::string& path, std::string_view text);

// The control file's path for the program's full path. Only the file name is looked at (the
// text after the last "/" or "\"): everything from its first "." on is replaced by ".CTL",
// and ".CTL" is appended when it has no ".". Empty when the program path is empty.
std::string control_file_path(const std::string& program_path);

}  // namespace urnkeep

#include "config/control_file.h"

#include <cstring>

#include "config/address.h"
#include "config/text_scan.h"
#include "driver/log.h"
#include "driver/run.h"
#include "msgbase/msg_list.h"
#include "msgbase/msg_number.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

char up(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_comment_start(char c) {
    return c == ';' || c == ':' || c == '%' || c == ',' || c == '\0';
}

// True when `line` begins, in its first columns, with `word`, without regard to case.
bool begins_with_nocase(const std::string& line, const char* word) {
    size_t n = std::strlen(word);
    return line.size() >= n && equal_nocase(std::string_view(line).substr(0, n), word);
}

// A control-file line with its keyword found: the keyword begins at its first character that
// is neither a space nor a tab, and the reader tests single characters at fixed positions
// after it, in upper case. Positions beyond the end of the line read as NUL.
struct KeywordLine {
    const char* keyword;  // position 0; the rest of the line follows it

    explicit KeywordLine(const std::string& line) : keyword(line.c_str()) {
        while (*keyword == ' ' || *keyword == '\t') ++keyword;
    }

    char at(size_t n) const {
        for (size_t i = 0; i < n; ++i) {
            if (keyword[i] == '\0') return '\0';
        }
        return up(keyword[n]);
    }

    // The word after the keyword's own word.
    std::string word() const {
        const char* p = keyword;
        skip_word(p);
        return copy_word(p);
    }

    std::string directory() const { return add_backslash(word()); }
};

// Reads the text of the line after ORIGIN: the whole line, leading blanks included, without
// its "\n", kept to the 80 characters of the origin field.
void read_origin(platform::FileStream& in, Config& cfg) {
    std::string line = read_control_line(in);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The line is handed on as a C text everywhere else: it ends at a NUL it may hold.
    line.resize(std::strlen(line.c_str()));
    if (line.size() > ORIGIN_MAX) line.resize(ORIGIN_MAX);
    cfg.origin = line;
}

// Ends the run when an address list line took the list beyond its capacity.
void check_list_length(size_t count, const char* which, const Election& e,
                       platform::FileStream& in) {
    if (count <= MAX_LIST_ADDRESSES) return;
    log_text(sformat("WARNING! Too many %s addresses defined in %s\n", which, e.name.c_str()));
    in.close();
    end_run(RUN_TOO_MANY_ADDRESSES);
}

// One line of a definition block, by the definition table.
void definition_line(const KeywordLine& k, Election& e, size_t index, std::string& line,
                     platform::FileStream& in, std::vector<DirectoryRead>& reads) {
    switch (k.at(0)) {
        case 'A':
            e.area = k.word();
            break;
        case 'C':
            read_choice_block(in, line, e.choices);
            break;
        case 'F':
            read_date(k.keyword, e.start_date);
            break;
        case 'I':
            e.info_text = k.word();
            break;
        case 'M':
            e.move_dir = k.directory();
            reads.push_back({DirectoryRead::ELECTION_MOVE, *e.move_dir, index});
            break;
        case 'N':
            e.flags = static_cast<uint16_t>((e.flags | ELECTION_NULL_OK) & ~ELECTION_UNLISTED_OK);
            break;
        case 'P':
            if (k.at(1) == 'R') e.flags |= ELECTION_PRIVATE;
            break;
        case 'R':
            if (k.at(2) == 'J') {
                check_list_length(append_address_list(k.keyword, e.rejected), "rejected", e, in);
            } else if (k.at(2) == 'S') {
                e.results_text = k.word();
            }
            break;
        case 'T':
            read_date(k.keyword, e.end_date);
            break;
        case 'U':
            e.flags = static_cast<uint16_t>((e.flags | ELECTION_UNLISTED_OK) & ~ELECTION_NULL_OK);
            break;
        case 'V':
            check_list_length(append_address_list(k.keyword, e.valid), "valid", e, in);
            break;
        default:
            break;
    }
}

// A DEFINE line and its block, up to the line that begins with "enddef". A control file that
// ends inside the block closes it at its end.
void definition_block(const KeywordLine& k, Config& cfg, platform::FileStream& in,
                      std::vector<DirectoryRead>& reads) {
    cfg.elections.emplace_back();
    size_t index = cfg.elections.size() - 1;
    std::string name = k.word();
    if (name.size() > ELECTION_NAME_MAX) name.resize(ELECTION_NAME_MAX);
    cfg.elections[index].name = name;
    for (;;) {
        std::string line = read_control_line(in);
        if (line.empty()) break;  // end of file
        KeywordLine inner(line);
        definition_line(inner, cfg.elections[index], index, line, in, reads);
        // A choice block may have ended at the end of the file, or on the enddef line.
        if (line.empty() || begins_with_nocase(line, "enddef")) break;
    }
}

// One line outside any definition block, by the outer table.
void outer_line(const KeywordLine& k, Config& cfg, platform::FileStream& in,
                std::vector<DirectoryRead>& reads) {
    switch (k.at(0)) {
        case 'A':
            if (k.at(1) == 'C') {
                cfg.text_active = k.word();
            } else if (k.at(1) == 'D') {
                const char* p = k.keyword;
                skip_word(p);
                cfg.my_address = parse_address(p);
            }
            break;
        case 'B':
            cfg.lock_path = k.word();
            break;
        case 'C':
            cfg.text_choices = k.word();
            break;
        case 'D':
            if (k.at(1) == 'E') {
                definition_block(k, cfg, in, reads);
            } else if (k.at(1) == 'U') {
                cfg.text_duplicate = k.word();
            }
            break;
        case 'E':
            switch (k.at(4)) {
                case 'A':
                    cfg.text_not_validated = k.word();
                    break;
                case 'H':
                    cfg.text_bad_choice = k.word();
                    break;
                case 'O':
                    cfg.text_not_defined = k.word();
                    break;
                case 'S':
                    read_attribute_letters(k.keyword, cfg.echo_attr);
                    break;
                default:
                    break;
            }
            break;
        case 'F':
            cfg.flags |= FLAG_FORCE_INTL;
            break;
        case 'H':
            cfg.text_help = k.word();
            break;
        case 'I':
            cfg.inbound_dir = k.directory();
            break;
        case 'K':
            cfg.flags |= FLAG_KILL_HANDLED;
            break;
        case 'L':
            cfg.log_path = k.word();
            open_log();
            break;
        case 'M':
            cfg.move_dir = k.directory();
            reads.push_back({DirectoryRead::MOVE, *cfg.move_dir, 0});
            break;
        case 'N':
            if (k.at(1) == 'E') {
                cfg.netmail_dir = k.directory();
                reads.push_back({DirectoryRead::NETMAIL, *cfg.netmail_dir, 0});
            } else if (k.at(1) == 'O') {
                cfg.flags |= FLAG_SCAN_ALL;
            }
            break;
        case 'O':
            read_origin(in, cfg);
            break;
        case 'P':
            cfg.flags |= FLAG_PROCESS_SENT;
            break;
        case 'R':
            cfg.text_receipt = k.word();
            break;
        case 'S':
            read_attribute_letters(k.keyword, cfg.reply_attr);
            break;
        case 'T':
            if (k.at(3) == 'L') {
                cfg.text_too_late = k.word();
            } else if (k.at(3) == 'S') {
                cfg.text_too_soon = k.word();
            }
            break;
        case 'W':
            cfg.work_dir = k.directory();
            break;
        default:
            break;
    }
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

std::string control_file_path(const std::string& program_path) {
    if (program_path.empty()) return {};
    size_t name_start = 0;
    for (size_t i = 0; i < program_path.size(); ++i) {
        if (is_separator(program_path[i])) name_start = i + 1;
    }
    size_t dot = program_path.find('.', name_start);
    return program_path.substr(0, dot) + ".CTL";
}

std::optional<std::vector<DirectoryRead>> read_control_file(const std::string& program_path) {
    std::string path = control_file_path(program_path);
    if (path.empty()) return std::nullopt;
    return read_control_file_at(path);
}

bool load_control_file(const std::string& program_path) {
    auto reads = read_control_file(program_path);
    return reads && read_message_directories(*reads);
}

bool load_control_file_at(const std::string& path) {
    auto reads = read_control_file_at(path);
    return reads && read_message_directories(*reads);
}

std::optional<std::vector<DirectoryRead>> read_control_file_at(const std::string& path) {
    if (path.empty()) return std::nullopt;
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, true)) return std::nullopt;

    reset_config();
    Config& cfg = config();
    cfg.origin = DEFAULT_ORIGIN;
    // The work directory defaults to the control file's own directory. A Linux path names it
    // with slashes, so both separators count; the text is kept as written.
    size_t last_sep = std::string::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i])) last_sep = i;
    }
    if (last_sep != std::string::npos) cfg.work_dir = path.substr(0, last_sep + 1);
    cfg.reply_attr |= ATTR_LOCAL;
    cfg.echo_attr |= ATTR_LOCAL;

    std::vector<DirectoryRead> reads;
    for (;;) {
        std::string line = read_control_line(in);
        if (line.empty()) break;  // end of file
        KeywordLine k(line);
        outer_line(k, cfg, in, reads);
    }
    in.close();
    return reads;
}

bool read_message_directories(const std::vector<DirectoryRead>& reads) {
    Config& cfg = config();
    for (const DirectoryRead& r : reads) {
        switch (r.kind) {
            case DirectoryRead::NETMAIL:
                cfg.netmail_list = build_msg_list(r.dir + "*.MSG");
                break;
            case DirectoryRead::MOVE:
                scan_highest_message(cfg.move_last, r.dir);
                break;
            case DirectoryRead::ELECTION_MOVE:
                if (r.election < cfg.elections.size())
                    scan_highest_message(cfg.elections[r.election].move_last, r.dir);
                break;
        }
    }

    cfg.netmail_count = 0;
    cfg.netmail_last.clear();
    if (cfg.netmail_list) {
        cfg.netmail_count = msg_list_count(*cfg.netmail_list);
        if (const std::string* highest = msg_list_highest(*cfg.netmail_list)) {
            cfg.netmail_last = *highest;
        }
    }
    return cfg.netmail_count != 0;
}

std::string read_control_line(platform::FileStream& in) {
    std::string line;
    while (in.read_piece(line, CONTROL_LINE_MAX)) {
        if (!is_comment_start(line[0])) return line;
    }
    line.clear();
    return line;
}

void read_attribute_letters(const char* line, uint16_t& word) {
    const char* p = line;
    skip_word(p);
    skip_blanks(p);
    for (; *p != '\0' && *p != '\n'; ++p) {
        switch (up(*p)) {
            case 'P':
                word |= ATTR_PRIVATE;
                break;
            case 'C':
                word |= ATTR_CRASH;
                break;
            case 'S':
                word |= ATTR_SENT;
                break;
            case 'K':
                word |= ATTR_KILL_SENT;
                break;
            case 'H':
                word |= ATTR_HOLD;
                break;
            case 'D':
                config().flags |= FLAG_DIRECT;
                break;
            default:
                break;
        }
    }
}

void read_date(const char* line, CalendarDate& date) {
    auto is_delim = [](char c) { return c != '\0' && std::strchr("\t .-/\n", c) != nullptr; };
    // The pieces between runs of delimiters; the first is the keyword's own word, the next
    // three are year, month and day. A missing piece reads as 0.
    int16_t* fields[3] = {&date.year, &date.month, &date.day};
    const char* p = line;
    for (int piece = 0; piece < 4; ++piece) {
        while (is_delim(*p)) ++p;
        const char* end = p;
        while (*end != '\0' && !is_delim(*end)) ++end;
        if (piece > 0) {
            // An optional sign and the digits at the piece's start; 0 without digits. The
            // number wraps as a 16-bit value, as the address parts do.
            const char* q = p;
            bool negative = false;
            if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
            uint16_t v = 0;
            while (q < end && *q >= '0' && *q <= '9') {
                v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(*q - '0'));
                ++q;
            }
            if (negative) v = static_cast<uint16_t>(0u - v);
            *fields[piece - 1] = static_cast<int16_t>(v);
        }
        p = end;
    }
}

int read_choice_block(platform::FileStream& in, std::string& line,
                      std::vector<std::string>& choices) {
    size_t count = 0;
    for (;;) {
        line = read_control_line(in);
        if (line.empty() || begins_with_nocase(line, "end")) break;
        std::string choice = copy_word(line.c_str());
        if (count < choices.size()) {
            choices[count] = choice;
        } else {
            choices.push_back(choice);
        }
        ++count;
    }
    return static_cast<int>(count);
}

size_t append_address_list(const char* text, std::vector<NodeAddress>& list) {
    const char* p = text;
    skip_word(p);
    while (skip_blanks(p)) {
        list.push_back(parse_address(p));
        skip_word(p);
    }
    return list.size();
}

std::string add_backslash(std::string dir) {
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
}

}  // namespace urnkeep

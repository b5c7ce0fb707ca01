/*
 * Turns the text of a control file into a Config plus a record of the problems found, the paths
 * named and the effects asked for; opening a log or scanning a directory is only recorded here.
 * read_all hands line after line to outer_line, which looks up the keyword's row, lets
 * check_keyword report on it and then acts. ORIGIN, DEFINE and CHOICES take the lines after them
 * from the same LineSource, so the current line number moves on while they run. A problem does not
 * stop the reading. Line order matters: addresses without a zone take theirs from an ADDRESS line
 * already read.
 */
#include "config/control_file.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "config/address.h"
#include "config/control_keywords.h"
#include "config/control_lines.h"
#include "config/control_values.h"
#include "config/lookup.h"
#include "config/run_status.h"
#include "config/text_scan.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/letter_case.h"

namespace urnkeep {

namespace {

// The whole reading: the Config under construction, what has been found, the line source.
struct Reader {
    std::string path;
    // src.last is the number that warn, fail, effect and named attach to what they record, so it
    // must be saved before more lines are read if the earlier line is meant.
    LineSource src;
    // election_lines in it runs parallel to config.elections: the same index gives an election and
    // the line of its DEFINE.
    ControlFileRead out;
    bool ended = false;  // an END_RUN effect was recorded: no effect follows it

    Reader(std::string p, std::string_view text) : path(std::move(p)), src(text) {}

    Config& cfg() { return out.config; }
    // The result changes as the file is read: 0 up to the first ADDRESS line, that address's zone
    // from then on. Addresses read earlier are not revisited.
    int16_t default_zone() { return cfg().my_address ? cfg().my_address->zone : 0; }

    void problem(int line, bool error, std::string text) {
        out.problems.push_back({line, error, std::move(text)});
    }
    void warn(std::string text) { problem(src.last, false, std::move(text)); }
    void fail(std::string text) { problem(src.last, true, std::move(text)); }

    // Effects keep the order of their lines. END_RUN itself is still recorded, because `ended` is
    // tested before it is set; later effects are dropped, while reading and problem reports go on.
    void effect(ControlEffect e) {
        if (ended) return;
        e.line = src.last;
        if (e.kind == EffectKind::END_RUN) ended = true;
        out.effects.push_back(std::move(e));
    }

    // An election of -1 stands for an outer line; otherwise it is the index into config.elections,
    // which stays right when that vector grows and moves its elements.
    void path_effect(EffectKind kind, const std::string& p, int election = -1) {
        ControlEffect e{kind, 0, p, "", election, 0};
        effect(std::move(e));
    }

    void named(PathKind kind, const char* keyword, const std::string& p) {
        out.paths.push_back({kind, src.last, keyword, p});
    }

    // The checks that every keyword line gets: is the word the keyword it acts as, and does
    // what follows it belong there.
    void check_keyword(const KeywordLine& k, const KeywordRow* row, bool inside) {
        // Upper case, so that the comparisons with the table names below ignore how the line was
        // typed.
        std::string word = to_upper(k.own_word());
        // The words a sysop reaches for to name the lists do something else altogether.
        if (word == "NODELIST" || word == "POINTLIST") {
            fail(sformat(
                "%s is no keyword: the nodelist and the pointlist are named by "
                "ELECTORATE <nodelist> [<pointlist>] outside a definition block; %s",
                word.c_str(),
                row ? sformat("this line acts as %s", row->name).c_str() : "this line is ignored"));
            // Leaves before the general checks, so that such a line gets this one problem and not
            // a second one about its keyword.
            return;
        }
        // `other` is the row of this exact word in the table that does not apply here, `self` the
        // one in the table that does. `inside` swaps the two tables, so one set of checks serves
        // both places.
        const KeywordRow* other = inside ? outer_row_named(word) : definition_row_named(word);
        const KeywordRow* self = inside ? definition_row_named(word) : outer_row_named(word);
        if (!row) {
            if (other && !self) {
                fail(sformat("%s is %s keyword and does nothing %s", other->name,
                             inside ? "an outer" : "a definition",
                             inside ? "inside a definition block" : "outside a definition block"));
            } else if (!inside &&
                       (starts_with_nocase(word, "ENDDEF") || equal_nocase(word, "END"))) {
                // Only a warning: a stray end line outside a block has no row and changes nothing.
                warn(sformat("%s outside a definition block does nothing", k.own_word().c_str()));
            } else if (!is_comment_start(*k.keyword) && *k.keyword != '\n' && *k.keyword != '\0') {
                // Comment lines and blank lines also come here without a row; they are let through
                // silently.
                warn(sformat("\"%s\" is no keyword; the line is ignored", k.own_word().c_str()));
            }
            return;
        }
        // The test runs from the table name to the word: ORIG passes for the row ORIGIN, but
        // ORIGINAL does not and goes on to the branches below.
        if (std::string_view(row->name).starts_with(word)) {
            // The word as written, or an abbreviation of it.
        } else if (other) {
            // The word is a full keyword of the other table, yet the lookup matched a row of this
            // one. That is an error rather than a warning, since the line acts as something other
            // than what it names.
            fail(sformat("%s is %s keyword; %s it acts as %s", other->name,
                         inside ? "an outer" : "a definition",
                         inside ? "inside a definition block" : "outside a definition block",
                         row->name));
            return;
        } else {
            warn(sformat("\"%s\" is read as %s", k.own_word().c_str(), row->name));
        }
        // Rows whose arg is neither WORD nor NONE get no check here; those that need one do it in
        // their own method.
        if (row->arg == Arg::WORD) {
            if (k.word().empty()) {
                warn(sformat("%s without its word", row->name));
            } else if (!k.after_word().empty()) {
                warn(sformat("text after the word of %s is ignored: \"%s\"", row->name,
                             k.after_word().c_str()));
            }
        } else if (row->arg == Arg::NONE && !k.rest().empty()) {
            warn(sformat("%s takes no word; \"%s\" is ignored", row->name, k.rest().c_str()));
        }
    }

    void attribute_letters(const KeywordLine& k, uint16_t& word, const char* keyword) {
        const char* p = k.keyword;
        skip_word(p);
        skip_blanks(p);
        std::string unknown;
        bool comment = false;
        // Goes through the whole rest of the line, text after a semicolon included. The loop stops
        // before the NUL, which matters because strchr would find a NUL as the end of its own
        // string.
        for (const char* q = p; *q != '\0' && *q != '\n'; ++q) {
            char c = upper_letter(*q);
            if (c == ';') comment = true;
            if (!std::strchr("PCSKHD ,\t", c)) unknown += *q;
        }
        // Tested first because a semicolon also lands in `unknown`, as do comment characters that
        // are no letters of the set; one problem covers them all.
        if (comment) {
            fail(sformat("a comment after %s is read as attribute letters: \"%s\"", keyword,
                         KeywordLine::trimmed(p).c_str()));
        } else if (!unknown.empty()) {
            warn(sformat("%s: \"%s\" are no attribute letters (P C S K H D)", keyword,
                         unknown.c_str()));
        }
        // Runs whatever was reported above: the checks only describe the line and leave its
        // reading unchanged.
        read_attribute_letters(k.keyword, word, cfg().flags);
    }

    // The date is stored in `d` even when it is reported; check_election tests it again before
    // comparing it.
    void date(const KeywordLine& k, CalendarDate& d, const char* keyword) {
        read_date(k.keyword, d);
        // For 31.12.2026 the fields hold year 31, month 12 and day 2026, and printing them in
        // reverse suggests 2026.12.31. A day above 31 is what tells this case from a two-digit
        // year.
        if (d.year > 0 && d.year < 100 && d.day > 31) {
            // Day first ("31.12.2026"): the first number is read as the year.
            fail(
                sformat("%s %s: the year comes first; write the date as yyyy.mm.dd "
                        "(%d.%02d.%02d)",
                        keyword, k.rest().c_str(), d.day, d.month, d.year));
        } else if (d.year > 0 && d.year < 100) {
            // For 26.12.31 the suggestion is 2026.12.31: 2000 is added in the message only, and
            // the stored year stays 26.
            fail(
                sformat("%s %s: the year has two digits; write the date as yyyy.mm.dd "
                        "(%d.%02d.%02d)",
                        keyword, k.rest().c_str(), d.year + 2000, d.month, d.day));
        } else if (!is_calendar_date(d)) {
            fail(sformat("%s %s: no calendar date (yyyy.mm.dd)", keyword, k.rest().c_str()));
        }
    }

    // The words of an address list line, checked one by one before they are read.
    void address_list(const KeywordLine& k, std::vector<NodeAddress>& list, const char* keyword,
                      const char* which, const Election& e) {
        // Two passes over the line: this loop only reports on the words, and append_address_list
        // then reads the line again from its keyword. A reported word is therefore not taken out
        // of the line.
        const char* p = k.keyword;
        skip_word(p);
        while (skip_blanks(p)) {
            const char* start = p;
            skip_word(p);
            std::string w(start, static_cast<size_t>(p - start));
            if (w.back() == '\n') w.pop_back();
            AddressSyntax s = check_address_text(w);
            if (!s.ok) {
                fail(sformat("%s: \"%s\" is no address", keyword, w.c_str()));
            } else if (!s.has_zone && !cfg().my_address) {
                fail(sformat("%s %s before ADDRESS: its zone is taken as 0", keyword, w.c_str()));
            }
        }
        size_t count = append_address_list(k.keyword, list, default_zone());
        // Once an END_RUN is recorded, further lists that are too long are not reported, since the
        // run ends at the first one.
        if (count > MAX_LIST_ADDRESSES && !ended) {
            fail(sformat("more than %zu %s addresses in %s: the run ends with status 10",
                         MAX_LIST_ADDRESSES, which, e.name.c_str()));
            // The log text has to come before END_RUN, because effect() drops whatever follows
            // that.
            effect(
                {EffectKind::LOG_TEXT, 0, "",
                 sformat("WARNING! Too many %s addresses defined in %s\n", which, e.name.c_str())});
            effect({EffectKind::END_RUN, 0, "",
                    sformat("more than %zu %s addresses in %s", MAX_LIST_ADDRESSES, which,
                            e.name.c_str()),
                    -1, RUN_TOO_MANY_ADDRESSES});
        }
    }

    // ELECTORATE <nodelist> [<pointlist>] [<days>]: the files whose lists an election with the
    // option takes its voters from, and the age past which a list may not decide who votes. A
    // word of digits alone is the age.
    void electorate(const KeywordLine& k) {
        const char* p = k.keyword;
        skip_word(p);
        std::vector<std::string> words;
        while (skip_blanks(p)) {
            const char* start = p;
            skip_word(p);
            std::string w(start, static_cast<size_t>(p - start));
            // A word at the end of the line can carry the line's newline, which would otherwise
            // become part of a file name or spoil the digits test below.
            if (!w.empty() && w.back() == '\n') w.pop_back();
            if (!w.empty()) words.push_back(w);
        }
        Config& c = cfg();
        std::optional<int> age;
        // Only the last word can be the age. NODES 30 gives the nodelist NODES and the age 30; in
        // NODES 30 POINTS the 30 is taken as the pointlist and POINTS is reported as surplus.
        if (!words.empty() && words.back().find_first_not_of("0123456789") == std::string::npos) {
            // More than three digits become 0, which the range check below refuses; this also
            // keeps std::stoi from throwing on a number too large for an int.
            age = words.back().size() <= 3 ? std::stoi(words.back()) : 0;
            words.pop_back();
        }
        // A line holding only an age ends here too, since its one word has just been removed.
        if (words.empty()) {
            fail(
                "ELECTORATE without its nodelist: the elections that take their voters from "
                "it accept no ballot");
            // The setting is present though empty, so whole_file_problems does not report a second
            // time that no ELECTORATE line names a nodelist.
            c.nodelist_path = "";
            return;
        }
        if (words.size() > 2)
            warn(sformat("text after the pointlist of ELECTORATE is ignored: \"%s\"",
                         words[2].c_str()));
        c.nodelist_path = platform::slash_path(words[0]);
        // A later ELECTORATE line replaces the earlier one as a whole: without a pointlist or an
        // age of its own, it clears the earlier ones.
        c.pointlist_path = words.size() > 1
                               ? std::optional<std::string>(platform::slash_path(words[1]))
                               : std::nullopt;
        c.list_max_age.reset();
        if (age) {
            if (*age >= 1 && *age <= MAX_LIST_AGE) {
                c.list_max_age = *age;
            } else {
                // The word is quoted from the line because `age` may no longer hold it: 1000 has
                // become 0. Where there is no space, rfind gives npos, npos + 1 is 0, and the
                // whole rest is quoted.
                fail(
                    sformat("ELECTORATE: a list may be 1 to %d days old, not %s: the bound "
                            "stays at its default",
                            MAX_LIST_AGE, k.rest().substr(k.rest().rfind(' ') + 1).c_str()));
            }
        }
    }

    // GAZETTE <directory> [code page]: where -r publishes the results, and the code page of
    // the 8-bit voter text there that is not UTF-8. Without a directory nothing is published:
    // the root directory, which an empty directory word names elsewhere, is no place for it.
    void gazette(const KeywordLine& k) {
        static constexpr std::pair<const char*, CodePage> CODE_PAGES[] = {
            {"CP437", CodePage::CP437},
            {"CP850", CodePage::CP850},
            {"CP866", CodePage::CP866},
            {"LATIN-1", CodePage::LATIN_1},
        };
        Config& c = cfg();
        if (k.word().empty()) {
            fail("GAZETTE without its directory: no results are published");
            return;
        }
        c.gazette_dir = k.directory();
        named(PathKind::GAZETTE_DIR, "GAZETTE", *c.gazette_dir);
        // Set back first, so that a second GAZETTE line without a code page does not inherit the
        // page of the first.
        c.gazette_code_page = CodePage::CP437;
        const char* p = k.keyword;
        // Steps over the keyword and the directory. copy_word leaves `p` where it is, so the code
        // page has to be skipped again below before surplus text is looked for.
        skip_word(p);
        skip_blanks(p);
        skip_word(p);
        std::string page = copy_word(p);
        if (page.empty()) return;
        bool known = false;
        for (const auto& [name, code_page] : CODE_PAGES) {
            if (equal_nocase(page, name)) {
                c.gazette_code_page = code_page;
                known = true;
            }
        }
        if (!known) {
            fail(
                sformat("GAZETTE: \"%s\" is no code page that urnkeep reads (CP437, CP850, "
                        "CP866, LATIN-1): CP437 is used",
                        page.c_str()));
        }
        skip_blanks(p);
        skip_word(p);
        if (std::string rest = KeywordLine::trimmed(p); !rest.empty())
            warn(sformat("text after the code page of GAZETTE is ignored: \"%s\"", rest.c_str()));
    }

    // Reads the text of the line after ORIGIN: the whole line, leading blanks included,
    // without its "\n", kept to the 80 characters of the origin field.
    void origin(const KeywordLine& k) {
        if (!k.rest().empty()) {
            fail(sformat("text on the ORIGIN line is ignored: the origin is the next line"));
        }
        // Saved because reading the next line moves src.last. A missing text is reported on the
        // ORIGIN line, a text that is too long on the line that holds it.
        int origin_line = src.last;
        // Taken as text whatever it says: a keyword line directly after ORIGIN becomes the origin
        // and is not acted on.
        std::string line = src.line();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // The line is handed on as a C text everywhere else: it ends at a NUL it may hold.
        line.resize(std::strlen(line.c_str()));
        if (line.size() > ORIGIN_MAX) {
            warn(sformat("the origin is cut to its first %zu characters", ORIGIN_MAX));
            line.resize(ORIGIN_MAX);
        }
        // Both an empty line and the end of the file lead here; the origin is then empty and the
        // default no longer holds.
        if (line.empty()) problem(origin_line, true, "ORIGIN without a line of text after it");
        cfg().origin = line;
    }

    // Reads the choice lines after a CHOICES line, starting again at the first entry, up to
    // a line beginning with "end" or the end of the file. `line` is left holding the line
    // that ended the block (empty at the end of the file).
    void choice_block(std::vector<std::string>& choices, std::string& line) {
        // A second CHOICES block overwrites from the front and keeps what it does not reach: A, B,
        // C followed by a block with only X gives X, B, C.
        size_t count = 0;
        for (;;) {
            line = src.line();
            if (line.empty()) {
                warn("the choice block has no END line");
                break;
            }
            // Any line that starts with these three letters in column 1 ends the block, in either
            // case: a choice written as Endive does so too, and must be indented to count as a
            // choice.
            if (starts_with_nocase(line, "end")) break;
            KeywordLine k(line);
            std::string w = to_upper(k.own_word());
            // k.keyword points into `line`, so a difference from its start means indentation. Only
            // END or a word starting with ENDDEF is reported; an indented Endive is taken
            // silently.
            if (k.keyword != line.c_str() && (w == "END" || starts_with_nocase(w, "ENDDEF"))) {
                fail(sformat("an indented %s does not end the choice block: it is a choice",
                             k.own_word().c_str()));
            }
            // Only the first word of the line is the choice; the rest can serve as a remark.
            std::string choice = copy_word(line.c_str());
            if (count < choices.size()) {
                choices[count] = choice;
            } else {
                choices.push_back(choice);
            }
            ++count;
        }
    }

    // NULLOK and UNLISTEDOK exclude each other: the later line holds, with a warning.
    void one_of_two(Election& e, uint16_t flag, uint16_t other, const char* warning) {
        if (e.flags & other) warn(warning);
        // Other flags are kept. With PRIVATE and NULLOK set (0x0005), UNLISTEDOK gives (0x0005 |
        // 0x0008) & ~0x0004 = 0x0009.
        e.flags = static_cast<uint16_t>((e.flags | flag) & ~other);
    }

    // `line` is the buffer that `k` points into and also the way a choice block hands its last
    // line back to definition_block. from_line and to_line stay 0 until a FROM or TO line is read.
    void definition_line(const KeywordLine& k, Election& e, size_t index, std::string& line,
                         int& from_line, int& to_line) {
        const KeywordRow* row = definition_row(k);
        // Handled before check_keyword, which would otherwise report enddef as an unknown word.
        if (starts_with_nocase(k.keyword, "enddef")) {
            // In column 1 it ends the block (and acts as nothing); indented it does not.
            if (k.keyword != line.c_str())
                fail("an indented enddef does not end the definition block");
            return;
        }
        check_keyword(k, row, true);
        if (!row) return;
        switch (row->key) {
            case Key::AREA:
                e.area = k.word();
                break;
            case Key::CHOICES:
                if (!k.rest().empty())
                    warn(sformat("text after CHOICES is ignored: \"%s\"", k.rest().c_str()));
                // `k` must not be used after this call: choice_block overwrites the text that it
                // points into.
                choice_block(e.choices, line);
                break;
            case Key::FROM:
                date(k, e.start_date, "FROM");
                // A repeated FROM or TO replaces both the date and its line number, so
                // check_election reports on the one that holds.
                from_line = src.last;
                break;
            case Key::INFO:
                e.info_text = k.file();
                named(PathKind::TEXT_FILE, "INFO", *e.info_text);
                break;
            case Key::DEF_MOVE:
                e.move_dir = k.directory();
                named(PathKind::MOVE_DIR, "MOVE", *e.move_dir);
                path_effect(EffectKind::SCAN_MOVE, *e.move_dir, static_cast<int>(index));
                break;
            case Key::DEF_ELECTORATE:
                e.flags |= ELECTION_LISTED;
                break;
            case Key::ENQUIRE:
                e.flags |= ELECTION_CONFIRM;
                break;
            case Key::NULLOK:
                one_of_two(e, ELECTION_NULL_OK, ELECTION_UNLISTED_OK,
                           "NULLOK after UNLISTEDOK: UNLISTEDOK no longer holds");
                break;
            case Key::PRIVATE:
                e.flags |= ELECTION_PRIVATE;
                break;
            case Key::REJECT:
                address_list(k, e.rejected, "REJECT", "rejected", e);
                break;
            case Key::RESULTS:
                e.results_text = k.file();
                named(PathKind::TEXT_FILE, "RESULTS", *e.results_text);
                break;
            case Key::TO:
                date(k, e.end_date, "TO");
                to_line = src.last;
                break;
            case Key::UNLISTEDOK:
                one_of_two(e, ELECTION_UNLISTED_OK, ELECTION_NULL_OK,
                           "UNLISTEDOK after NULLOK: NULLOK no longer holds");
                break;
            case Key::VALID:
                address_list(k, e.valid, "VALID", "valid", e);
                break;
            default:
                break;
        }
    }

    // A DEFINE line and its block, up to the line that begins with "enddef". A control file
    // that ends inside the block closes it at its end.
    void definition_block(const KeywordLine& k) {
        int define_line = src.last;
        // The election is added before its lines are read, so its index is known to the effects
        // they record. election_lines must get its entry along with it.
        cfg().elections.emplace_back();
        size_t index = cfg().elections.size() - 1;
        out.election_lines.push_back(define_line);
        std::string name = k.word();
        if (name.size() > ELECTION_NAME_MAX) {
            fail(sformat("the election name %s is longer than %zu characters: it is cut to %s",
                         name.c_str(), ELECTION_NAME_MAX,
                         name.substr(0, ELECTION_NAME_MAX).c_str()));
            // Cut before the search for duplicates, so two names that differ only beyond the limit
            // count as the same election.
            name.resize(ELECTION_NAME_MAX);
        }
        for (size_t i = 0; i < index; ++i) {
            if (!name.empty() && equal_nocase(cfg().elections[i].name, name)) {
                fail(
                    sformat("the election %s is defined twice (also on line %d): -r and the "
                            "ballots only ever find the first",
                            name.c_str(), out.election_lines[i]));
                break;
            }
        }
        cfg().elections[index].name = name;
        int from_line = 0, to_line = 0;
        bool closed = false;
        for (;;) {
            std::string line = src.line();
            if (line.empty()) break;  // end of file
            KeywordLine inner(line);
            // The reference into the vector holds for the whole call because no definition line
            // adds an election.
            definition_line(inner, cfg().elections[index], index, line, from_line, to_line);
            // A choice block may have ended at the end of the file, or on the enddef line.
            if (line.empty()) break;
            // Also catches an enddef that ended a choice block. If that block ended with a plain
            // END, the loop just reads on.
            if (starts_with_nocase(line, "enddef")) {
                closed = true;
                break;
            }
        }
        if (!closed)
            problem(define_line, false,
                    sformat("the definition of %s has no enddef line", name.c_str()));
        // Runs for a block without enddef as well, since its election stays in the Config.
        check_election(cfg().elections[index], define_line, from_line, to_line);
    }

    void check_election(const Election& e, int line, int from_line, int to_line) {
        const char* n = e.name.c_str();
        // Compares only dates that were given and are real; bad ones were already reported by
        // date(). std::tie compares year, then month, then day, so 2026.02.01 is after 2026.01.31.
        // Equal dates pass: voting is then open for one day.
        if (from_line && to_line && is_calendar_date(e.start_date) &&
            is_calendar_date(e.end_date) &&
            std::tie(e.start_date.year, e.start_date.month, e.start_date.day) >
                std::tie(e.end_date.year, e.end_date.month, e.end_date.day)) {
            // Placed on the later of the two lines, where the contradiction first shows.
            problem(std::max(from_line, to_line), true,
                    sformat("%s: FROM %s is after TO %s: no day is open for voting", n,
                            date_string(e.start_date).c_str(), date_string(e.end_date).c_str()));
        }
        if (!to_line) problem(line, true, sformat("%s has no TO date: no ballot is in time", n));
        if (!e.area) {
            problem(
                line, true,
                sformat("%s has no AREA: its results will be marked posted and never posted", n));
        }
        // Empty entries do not count as choices, so a block of nothing but empty entries is
        // reported like a missing one.
        bool any_choice = false;
        for (const std::string& c : e.choices) any_choice |= !c.empty();
        if (!any_choice && !(e.flags & (ELECTION_NULL_OK | ELECTION_UNLISTED_OK))) {
            problem(line, true,
                    sformat("%s has no choice and neither NULLOK nor UNLISTEDOK: every ballot "
                            "is refused",
                            n));
        }
    }

    // The robot's own address: a node address with its zone.
    void address(const KeywordLine& k) {
        const char* p = k.keyword;
        skip_word(p);
        std::string w = copy_word(p);
        AddressSyntax s = check_address_text(w);
        if (!s.ok || s.wildcard) {
            fail(sformat("ADDRESS: \"%s\" is no node address", w.c_str()));
        } else if (!s.has_zone) {
            fail(sformat("ADDRESS %s: the robot's address needs its zone", w.c_str()));
        }
        // Stored even when reported above. ADDRESS 343/5 as the first such line gives 0:343/5; on
        // a later one the zone comes from the address before it.
        cfg().my_address = parse_address(p, default_zone());
        out.address_line = src.last;
    }

    void outer_line(const KeywordLine& k) {
        const KeywordRow* row = outer_row(k);
        check_keyword(k, row, false);
        if (!row) return;
        Config& c = cfg();
        // These rows carry a pointer to the Config member they fill, so a further reply text needs
        // a table row but no case below.
        if (row->text_file) {
            std::optional<std::string>& text = c.*(row->text_file);
            text = k.file();
            named(PathKind::TEXT_FILE, row->name, *text);
            return;
        }
        // A row that does no more than set its flag is finished here and falls to the default
        // case.
        c.flags |= row->flag;
        switch (row->key) {
            case Key::ADDRESS:
                address(k);
                break;
            case Key::DEFINE:
                definition_block(k);
                break;
            case Key::ECHOSTATUS:
                attribute_letters(k, c.echo_attr, row->name);
                break;
            case Key::ELECTORATE:
                electorate(k);
                // Still the ELECTORATE line, as electorate() reads no further lines; after DEFINE
                // or ORIGIN src.last would have moved on.
                out.electorate_line = src.last;
                break;
            case Key::GAZETTE:
                gazette(k);
                break;
            case Key::INBOUND:
                c.inbound_dir = k.directory();
                named(PathKind::INBOUND_DIR, row->name, *c.inbound_dir);
                break;
            case Key::BUSYLOCK:
                // A file word: the lock file is named as written, without a separator added.
                c.lock_path = k.file();
                named(PathKind::LOCK_FILE, row->name, *c.lock_path);
                break;
            case Key::LOG:
                c.log_path = k.file();
                named(PathKind::LOG_FILE, row->name, *c.log_path);
                path_effect(EffectKind::OPEN_LOG, *c.log_path);
                break;
            case Key::MOVE:
                c.move_dir = k.directory();
                named(PathKind::MOVE_DIR, row->name, *c.move_dir);
                path_effect(EffectKind::SCAN_MOVE, *c.move_dir);
                break;
            case Key::NETMAIL:
                c.netmail_dir = k.directory();
                named(PathKind::NETMAIL_DIR, row->name, *c.netmail_dir);
                out.netmail_line = src.last;
                path_effect(EffectKind::LIST_NETMAIL, *c.netmail_dir);
                break;
            case Key::ORIGIN:
                origin(k);
                break;
            case Key::STATUS:
                attribute_letters(k, c.reply_attr, row->name);
                break;
            case Key::WORKDIR:
                c.work_dir = k.directory();
                named(PathKind::WORK_DIR, row->name, *c.work_dir);
                break;
            default:
                break;
        }
    }

    void read_all() {
        Config& c = cfg();
        c.origin = DEFAULT_ORIGIN;
        // The work directory defaults to the control file's own directory. A Linux path names
        // it with slashes, so both separators count.
        size_t last_sep = path.find_last_of("/\\");
        // The separator is kept: /etc/robot.ctl gives /etc/. A path without one leaves work_dir
        // unset. This comes before the loop, so that a WORKDIR line overrides it.
        if (last_sep != std::string::npos)
            c.work_dir = platform::slash_path(path.substr(0, last_sep + 1));
        c.reply_attr |= ATTR_LOCAL;
        c.echo_attr |= ATTR_LOCAL;

        for (;;) {
            std::string line = src.line();
            if (line.empty()) break;  // end of file
            outer_line(KeywordLine(line));
        }

        // The list of cut lines is complete only after the last line is read. Their warnings
        // therefore follow the others, and out.problems is not sorted by line.
        for (int n : src.cut) {
            problem(n, false,
                    sformat("the line is longer than %zu characters: the rest is read as a "
                            "line of its own",
                            CONTROL_LINE_MAX - 1));
        }
        whole_file_problems();
    }

    // What the file as a whole lacks.
    void whole_file_problems() {
        const Config& c = cfg();
        if (!c.my_address) problem(0, true, "no ADDRESS line: no request is answered");
        if (!c.netmail_dir) problem(0, true, "no NETMAIL line: every run ends with status 1");
        bool listed = false;
        for (size_t i = 0; i < c.elections.size(); ++i) {
            const Election& e = c.elections[i];
            if (!(e.flags & ELECTION_LISTED)) continue;
            listed = true;
            // Waits for the end of the file because ELECTORATE may come after the definitions that
            // need it.
            if (!c.nodelist_path)
                problem(out.election_lines[i], true,
                        sformat("%s takes its voters from the nodelist, but no ELECTORATE line "
                                "names one: its ballots wait for ever",
                                e.name.c_str()));
        }
        if (c.nodelist_path && !listed)
            problem(out.electorate_line, false,
                    "ELECTORATE names a nodelist, but no election takes its voters from it "
                    "(ELECTORATE inside its definition block)");
        bool some_area = false;
        for (const Election& e : c.elections) some_area |= e.area.has_value();
        if (some_area && !c.inbound_dir) {
            problem(0, true, "no INBOUND line: results will be marked posted and never posted");
        }
    }
};

}  // namespace

ControlFileRead read_control_text(const std::string& path, std::string_view text) {
    Reader r(path, text);
    r.out.path = path;
    r.read_all();
    // Moved explicitly: a member of a local object is not moved on return by itself, and the whole
    // record would be copied.
    return std::move(r.out);
}

std::string control_file_path(const std::string& program_path) {
    if (program_path.empty()) return {};
    size_t name_start = program_path.find_last_of("/\\");
    name_start = name_start == std::string::npos ? 0 : name_start + 1;
    // Searched from the start of the name, so dots in directories do not count:
    // /opt/v1.2/robot.exe gives /opt/v1.2/robot.CTL. The name is cut at its first dot; without
    // one, npos makes substr keep it whole.
    size_t dot = program_path.find('.', name_start);
    return program_path.substr(0, dot) + ".CTL";
}

}  // namespace urnkeep

/*
 * Finds the table row for a control-file keyword in two ways, over one constant table for the
 * lines outside a definition block and one for those inside. Reading a line goes through
 * select_row, which tests one or two letters and so accepts longer or misspelt words. The lookup
 * by name goes through row_named, which takes the word as a prefix of a row's name. The two can
 * disagree: LOGFILE selects the LOG row by its first letter, yet row_named finds no name for it.
 */
#include "config/control_keywords.h"

#include <iterator>
#include <string_view>

namespace urnkeep {

namespace {

// Rows that share a first letter also share `pos` and differ in `at`, so a line matches at most
// one of them. A new row with `pos` 0 placed before such rows would take their lines.
constexpr KeywordRow OUTER_KEYWORDS[] = {
    {"ACTIVE", 'A', 1, 'C', Key::ACTIVE, Arg::WORD, &Config::text_active},
    {"ADDRESS", 'A', 1, 'D', Key::ADDRESS, Arg::OTHER},
    {"BUSYLOCK", 'B', 0, 0, Key::BUSYLOCK, Arg::WORD},
    {"CHOICELIST", 'C', 0, 0, Key::CHOICELIST, Arg::WORD, &Config::text_choices},
    {"DEFINE", 'D', 1, 'E', Key::DEFINE, Arg::WORD},
    {"DUPLICATE", 'D', 1, 'U', Key::DUPLICATE, Arg::WORD, &Config::text_duplicate},
    {"ERRVALID", 'E', 4, 'A', Key::ERRVALID, Arg::WORD, &Config::text_not_validated},
    {"ERRCHOICE", 'E', 4, 'H', Key::ERRCHOICE, Arg::WORD, &Config::text_bad_choice},
    {"ERRNODEF", 'E', 4, 'O', Key::ERRNODEF, Arg::WORD, &Config::text_not_defined},
    {"ECHOSTATUS", 'E', 4, 'S', Key::ECHOSTATUS, Arg::OTHER},
    {"ELECTORATE", 'E', 4, 'T', Key::ELECTORATE, Arg::OTHER},
    {"ENQUIRY", 'E', 4, 'I', Key::ENQUIRY, Arg::WORD, &Config::text_enquiry},
    {"FORCEINTL", 'F', 0, 0, Key::FORCEINTL, Arg::NONE, nullptr, FLAG_FORCE_INTL},
    {"GAZETTE", 'G', 0, 0, Key::GAZETTE, Arg::OTHER},
    {"HELPTEXT", 'H', 0, 0, Key::HELPTEXT, Arg::WORD, &Config::text_help},
    {"INBOUND", 'I', 0, 0, Key::INBOUND, Arg::WORD},
    {"KILL", 'K', 0, 0, Key::KILL, Arg::NONE, nullptr, FLAG_KILL_HANDLED},
    {"LOG", 'L', 0, 0, Key::LOG, Arg::WORD},
    {"MOVE", 'M', 0, 0, Key::MOVE, Arg::WORD},
    {"NETMAIL", 'N', 1, 'E', Key::NETMAIL, Arg::WORD},
    {"NOSTAMP", 'N', 1, 'O', Key::NOSTAMP, Arg::NONE, nullptr, FLAG_SCAN_ALL},
    {"ORIGIN", 'O', 0, 0, Key::ORIGIN, Arg::OTHER},
    {"PROCESSSENT", 'P', 0, 0, Key::PROCESSSENT, Arg::NONE, nullptr, FLAG_PROCESS_SENT},
    {"RECEIPTTEXT", 'R', 0, 0, Key::RECEIPTTEXT, Arg::WORD, &Config::text_receipt},
    {"STATUS", 'S', 0, 0, Key::STATUS, Arg::OTHER},
    {"TOOLATE", 'T', 3, 'L', Key::TOOLATE, Arg::WORD, &Config::text_too_late},
    {"TOOSOON", 'T', 3, 'S', Key::TOOSOON, Arg::WORD, &Config::text_too_soon},
    {"UNCONFIRMED", 'U', 0, 0, Key::UNCONFIRMED, Arg::WORD, &Config::text_wrong_code},
    {"WORKDIR", 'W', 0, 0, Key::WORKDIR, Arg::WORD},
};

// The same word can select another row here than outside: NETMAIL gives NULLOK, since N alone is
// enough, and NODELIST does too, while outside a block its N and O give NOSTAMP.
constexpr KeywordRow DEFINITION_KEYWORDS[] = {
    {"AREA", 'A', 0, 0, Key::AREA, Arg::WORD},
    {"CHOICES", 'C', 0, 0, Key::CHOICES, Arg::OTHER},
    // E and the letter at 4, as outside a block, so that a stray END or ENDDEF never reads as
    // either of them.
    {"ELECTORATE", 'E', 4, 'T', Key::DEF_ELECTORATE, Arg::NONE},
    {"ENQUIRE", 'E', 4, 'I', Key::ENQUIRE, Arg::NONE},
    {"FROM", 'F', 0, 0, Key::FROM, Arg::OTHER},
    {"INFO", 'I', 0, 0, Key::INFO, Arg::WORD},
    {"MOVE", 'M', 0, 0, Key::DEF_MOVE, Arg::WORD},
    {"NULLOK", 'N', 0, 0, Key::NULLOK, Arg::NONE},
    {"PRIVATE", 'P', 1, 'R', Key::PRIVATE, Arg::NONE},
    {"REJECT", 'R', 2, 'J', Key::REJECT, Arg::OTHER},
    {"RESULTS", 'R', 2, 'S', Key::RESULTS, Arg::WORD},
    {"TO", 'T', 0, 0, Key::TO, Arg::OTHER},
    {"UNLISTEDOK", 'U', 0, 0, Key::UNLISTEDOK, Arg::NONE},
    {"VALID", 'V', 0, 0, Key::VALID, Arg::OTHER},
};

const KeywordRow* select_row(const KeywordLine& k, const KeywordRow* begin, const KeywordRow* end) {
    char first = k.at(0);
    for (const KeywordRow* r = begin; r != end; ++r) {
        // A row with `pos` 0 holds no letter in `at`, so the test of `pos` has to accept it before
        // the letters are compared.
        if (r->first == first && (r->pos == 0 || k.at(r->pos) == r->at)) return r;
    }
    return nullptr;
}

// The first row in table order wins an ambiguous abbreviation: "T" gives TOOLATE, not TOOSOON.
template <size_t N>
const KeywordRow* row_named(const std::string& word, const KeywordRow (&table)[N]) {
    // An empty word is a prefix of every name and would otherwise give the table's first row.
    if (word.empty()) return nullptr;
    for (const KeywordRow& r : table) {
        if (std::string_view(r.name).substr(0, word.size()) == word) return &r;
    }
    return nullptr;
}

}  // namespace

const KeywordRow* outer_row(const KeywordLine& k) {
    return select_row(k, std::begin(OUTER_KEYWORDS), std::end(OUTER_KEYWORDS));
}

const KeywordRow* definition_row(const KeywordLine& k) {
    return select_row(k, std::begin(DEFINITION_KEYWORDS), std::end(DEFINITION_KEYWORDS));
}

const KeywordRow* outer_row_named(const std::string& word) {
    return row_named(word, OUTER_KEYWORDS);
}

const KeywordRow* definition_row_named(const std::string& word) {
    return row_named(word, DEFINITION_KEYWORDS);
}

}  // namespace urnkeep

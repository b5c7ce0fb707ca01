// The keyword tables of the control file's two contexts, outside and inside a definition
// block, and how a line's keyword selects its row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/control_lines.h"

namespace urnkeep {

// The keywords of both contexts. A row is selected by the keyword's first letter and, where
// `pos` is not 0, by one more letter at that position; no other letter is looked at. To add
// a keyword, add it here, its row to its table (control_keywords.cpp) and, unless the row says
// what it sets, its action to the reader's outer_line or definition_line (control_file.cpp).
enum class Key {
    ACTIVE,
    ADDRESS,
    BUSYLOCK,
    CHOICELIST,
    DEFINE,
    DUPLICATE,
    ERRVALID,
    ERRCHOICE,
    ERRNODEF,
    ECHOSTATUS,
    ELECTORATE,
    ENQUIRY,
    FORCEINTL,
    GAZETTE,
    HELPTEXT,
    INBOUND,
    KILL,
    LOG,
    MOVE,
    NETMAIL,
    NOSTAMP,
    ORIGIN,
    PROCESSSENT,
    RECEIPTTEXT,
    STATUS,
    TOOLATE,
    TOOSOON,
    UNCONFIRMED,
    WORKDIR,
    // definition keywords
    AREA,
    CHOICES,
    FROM,
    INFO,
    DEF_MOVE,
    DEF_ELECTORATE,
    ENQUIRE,
    NULLOK,
    PRIVATE,
    REJECT,
    RESULTS,
    TO,
    UNLISTEDOK,
    VALID,
};

enum class Arg { NONE, WORD, OTHER };

struct KeywordRow {
    const char* name;
    char first;
    size_t pos;  // 0: the first letter alone selects the row
    char at;
    Key key;
    Arg arg;  // NONE and WORD: what follows the keyword is checked
    // What an outer keyword sets that needs no action of its own: the text file it names, or
    // the flag it turns on.
    std::optional<std::string> Config::*text_file = nullptr;
    uint16_t flag = 0;
};

// The row the keyword of `k` selects outside a definition block, or inside one; none when no
// row has its letters.
const KeywordRow* outer_row(const KeywordLine& k);
const KeywordRow* definition_row(const KeywordLine& k);
// The row of the outer (or the definition) table whose name the word, in upper case,
// abbreviates or spells out, if any.
const KeywordRow* outer_row_named(const std::string& word);
const KeywordRow* definition_row_named(const std::string& word);

}  // namespace urnkeep

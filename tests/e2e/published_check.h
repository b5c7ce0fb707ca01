// Checks of published results against the reports of the same ledger: the JSON must say what
// the .RES and .QUO say, block for block and ballot for ballot. The unit tests of the renderers
// and the browser test share them; they take the files' bytes, wherever they were written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace urnkeep::test {

// One block of a results report as written.
struct ResBlock {
    std::string name;                // after "*****  "
    std::vector<std::string> lines;  // the ballot lines listed under it
    unsigned long count = 0;         // from its total line
    std::string share;               // "33.33"
};

// A ballot line of a public election as the results report writes it: "%-37s %s (%s)" with the
// name, the address and the password.
std::string res_ballot_line(const std::string& name, const std::string& address,
                            const std::string& password);

// The blocks of a .RES report (CR LF lines); throws when it has no such shape. A private
// election's password that reads like a total line would end its block here: for reports of
// ledgers without such passwords (json_faults walks a report by its JSON instead).
std::vector<ResBlock> read_res_blocks(std::string_view res);
// The number in the total line of a .QUO report; throws when there is none.
unsigned long read_quo_total(std::string_view quo);

// The exact bytes of the text member `key` of `object`: "<key>_bytes" in hex where present,
// else the string, which must then be printable ASCII (and line feeds, with `lines`). Throws
// when it is neither.
std::string json_text_bytes(const Json& object, std::string_view key, bool lines = false);

// A row of the JSON (a block or a ballot): the members its fields name, in their order, and the
// exact bytes of those that are texts ("" for the others): each string, or its bytes from the
// object after the members where it has them there. Throws when the row has another shape, or
// a string that is not plain has no bytes.
struct JsonRow {
    std::vector<const Json*> values;
    std::vector<std::string> texts;
};
JsonRow json_row(const Json& row, const std::vector<std::string>& fields);

// The exact bytes of a ballot of the JSON, its name, address and password (the password alone
// for a private election): each string, or its bytes from the object after them where it has
// them there. Throws when the ballot has another shape, or a string that is not plain has no
// bytes.
std::vector<std::string> json_ballot_bytes(const Json& ballot, bool is_private);

// The tags of an HTML text that the renderers never write ("<script", "</textarea"), in the
// order found; none for a page of theirs, whatever its ledger held. Outside the renderers'
// own tags a page holds no "<" and no ">" at all: every other one is listed as well.
std::vector<std::string> foreign_markup(std::string_view html);

// What the JSON gets wrong against the .RES and .QUO of the same ledger, one sentence each;
// none when it parses, has the layout of version 1 and agrees: the report is then exactly the
// one its blocks, counts, shares and ballots make, line by line.
std::vector<std::string> json_faults(std::string_view json, std::string_view res,
                                     std::string_view quo);

}  // namespace urnkeep::test

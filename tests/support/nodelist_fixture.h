// Nodelists and pointlists that tests write themselves, as a publisher's tools write them: a
// header line with the day number and the check value of the lines after it, every line ended
// by CR LF, one Ctrl-Z at the end. The check value is computed here bit by bit, apart from the
// product's table, so that a fault in the product's CRC cannot hide in its own fixtures.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/electorate.h"
#include "config/nodelist.h"
#include "config/pointlist.h"

namespace urnkeep {

// How failing tests show the readers' records.
void PrintTo(const NodeAddress& a, std::ostream* os);
void PrintTo(const NodelistEntry& e, std::ostream* os);
void PrintTo(const PointlistEntry& e, std::ostream* os);
void PrintTo(const ListProblem& p, std::ostream* os);

}  // namespace urnkeep

namespace urnkeep::test {

// CRC-16/XMODEM, one bit at a time.
uint16_t reference_crc(std::string_view bytes);

struct ListFile {
    int day = 184;
    std::string title = "FidoNet Nodelist for Friday, July 3, 1987";
    std::string line_end = "\r\n";
    bool ctrl_z = true;
};

// ";A <title> -- Day number <day> : <check>" and the lines, in the form `form` says.
std::string list_file(const std::vector<std::string>& lines, const ListFile& form = {});

// A data line: keyword, number and the five fields every line has, then flags.
std::string list_entry(const std::string& keyword, int number,
                       const std::string& name = "Some_System");

}  // namespace urnkeep::test

/*
 * Builds nodelist text in memory and prints the readers' records for test output. list_file puts a
 * header before the lines it is given, with reference_crc supplying the check value, and
 * list_entry makes lines to pass to it.
 */
#include "support/nodelist_fixture.h"

#include <cstdio>

#include "config/address.h"

namespace urnkeep {

void PrintTo(const NodeAddress& a, std::ostream* os) {
    *os << address_text(a);
}

void PrintTo(const NodelistEntry& e, std::ostream* os) {
    *os << address_text(e.address) << " "
        << (e.status == NodeStatus::NORMAL ? "(member)" : status_keyword(e.status));
}

void PrintTo(const PointlistEntry& e, std::ostream* os) {
    *os << address_text(e.address) << " "
        << (e.status == NodeStatus::NORMAL ? "(point)" : status_keyword(e.status));
}

void PrintTo(const ListProblem& p, std::ostream* os) {
    *os << "line " << p.line << ": " << p.text;
}

}  // namespace urnkeep

namespace urnkeep::test {

uint16_t reference_crc(std::string_view bytes) {
    uint16_t crc = 0;
    for (unsigned char c : bytes) {
        // Each byte enters at the high end, and a 1 shifted out of the top folds in 0x1021: the
        // single byte 0x01 gives 0x1021.
        crc ^= static_cast<uint16_t>(c << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string list_file(const std::vector<std::string>& lines, const ListFile& form) {
    // The check value is taken over CR LF lines whatever form.line_end is, so changing the line
    // ends leaves it the same.
    std::string body, crlf_body;
    for (const std::string& l : lines) {
        body += l + form.line_end;
        crlf_body += l + "\r\n";
    }
    char header[200];
    // Day 7 is written as 007 and a check value of 99 as 00099.
    std::snprintf(header, sizeof header, ";A %s -- Day number %03d : %05u", form.title.c_str(),
                  form.day, static_cast<unsigned>(reference_crc(crlf_body)));
    return header + form.line_end + body + (form.ctrl_z ? "\x1a" : "");
}

std::string list_entry(const std::string& keyword, int number, const std::string& name) {
    return keyword + "," + std::to_string(number) + "," + name +
           ",Somewhere,Some_Sysop,-Unpublished-,300,CM,XA";
}

}  // namespace urnkeep::test

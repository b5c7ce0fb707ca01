#include "results/report_ledger.h"

#include <string>

#include "platform/file_stream.h"

namespace urnkeep {

namespace {

// Cuts a line at its first three spaces; a field that has no space before it stays empty.
LedgerLine cut_line(const std::string& line) {
    LedgerLine l;
    std::string* fields[] = {&l.choice, &l.name, &l.address};
    size_t pos = 0;
    for (std::string* f : fields) {
        size_t sp = line.find(' ', pos);
        if (sp == std::string::npos) {
            *f = line.substr(pos);
            return l;
        }
        *f = line.substr(pos, sp - pos);
        pos = sp + 1;
    }
    l.password = line.substr(pos);
    return l;
}

}  // namespace

bool load_ballots(const Election& e, std::vector<LedgerLine>& ballots) {
    ballots.clear();
    platform::FileStream in;
    if (!in.open(ledger_path(e), platform::OpenMode::READ, true)) return false;
    std::string line;
    while (in.read_line(line)) ballots.push_back(cut_line(line));
    in.close();
    return true;
}

}  // namespace urnkeep

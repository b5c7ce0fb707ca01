#include "results/report_ledger.h"

#include <string>

#include "platform/file_stream.h"

namespace urnkeep {

bool load_ballots(const Election& e, std::vector<LedgerLine>& ballots) {
    ballots.clear();
    // Each line is cut into its fields as it is read, so that the ledger's text is never held
    // twice.
    platform::FileStream in;
    if (!in.open(ledger_path(e), platform::OpenMode::READ, true)) return false;
    std::string line;
    while (in.read_line(line)) ballots.push_back(split_ledger_line(line));
    in.close();
    return true;
}

std::string_view printf_text(const std::string& text, size_t max) {
    std::string_view v(text);
    return v.substr(0, std::min(v.find('\0'), max));
}

void append_padded(std::string& out, std::string_view text, size_t width) {
    out.append(text);
    if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace urnkeep

#include "results/quorum_report.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/console.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "results/report_ledger.h"
#include "results/results_report.h"

namespace urnkeep {

namespace {

constexpr size_t ORDER_WIDTH = 19;  // the address field, two spaces, two letters of the name

int upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

}  // namespace

int quorum_order(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < ORDER_WIDTH; ++i) {
        int ca = i < a.size() ? upper(static_cast<unsigned char>(a[i])) : 0;
        int cb = i < b.size() ? upper(static_cast<unsigned char>(b[i])) : 0;
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

int mkquorum(const Election& e) {
    platform::FileStream out;
    if (!out.open(work_file(e, ".QUO"), platform::OpenMode::WRITE, true)) {
        platform::report_system_error("can't open .QUO file");
        return 0;
    }
    std::vector<LedgerLine> ballots;
    if (!load_ballots(e, ballots)) {
        out.close();
        return 0;
    }
    out.write(sformat("=== %-8s  QUORUM %d.%02d.%02d -> %d.%02d.%02d  [%s]\n", e.name.c_str(),
                      e.start_date.year, e.start_date.month, e.start_date.day, e.end_date.year,
                      e.end_date.month, e.end_date.day, e.area ? e.area->c_str() : "(null)"));

    std::vector<std::string> records;
    try {
        records.reserve(ballots.size());
    } catch (const std::bad_alloc&) {
        platform::error_write("Not enough memory, no QUORUM file created.\n");
        out.close();
        return 0;
    }
    for (const LedgerLine& b : ballots)
        records.push_back(sformat("%-15.15s  %.35s\n", b.address.c_str(), b.name.c_str()));
    // Stable, so that records equal in their first 19 characters keep their ledger order and a
    // report rebuilt from the same ledger is the same file.
    std::stable_sort(
        records.begin(), records.end(),
        [](const std::string& a, const std::string& b) { return quorum_order(a, b) < 0; });

    for (const std::string& r : records) out.write(r);
    out.write(sformat("============================== Total %zu\n\n", records.size()));
    return out.close() ? 1 : 0;
}

}  // namespace urnkeep

#include "results/quorum_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "results/report_file.h"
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
    return mkquorum(e, nullptr);
}

int mkquorum(const Election& e, const std::vector<LedgerLine>* ballots, std::string* text) {
    ReportFile report;
    if (!open_report(work_file(e, ".QUO"), report, text != nullptr)) {
        platform::report_system_error("can't open .QUO file");
        return 0;
    }
    platform::FileStream& out = report.out;
    std::vector<LedgerLine> own;
    if (!ballots) {
        if (!load_ballots(e, own)) {
            drop_report(report);
            return 0;
        }
        ballots = &own;
    }
    out.write(sformat("=== %-8s  QUORUM %d.%02d.%02d -> %d.%02d.%02d  [%s]\n", e.name.c_str(),
                      e.start_date.year, e.start_date.month, e.start_date.day, e.end_date.year,
                      e.end_date.month, e.end_date.day, e.area ? e.area->c_str() : "(null)"));

    // A record is "%-15.15s  %.35s\n" of the address and the name. They are sorted by the key
    // that quorum_order compares (the first 19 characters in upper case), and the ledger order
    // breaks ties, so that a report rebuilt from the same ledger is the same file.
    struct Key {
        std::array<unsigned char, ORDER_WIDTH> text;
        uint32_t index;
    };
    auto record = [](const LedgerLine& b, std::string& r) {
        r.clear();
        append_padded(r, printf_text(b.address, 15), 15);
        r += "  ";
        r.append(printf_text(b.name, 35));
        r += '\n';
    };
    std::vector<Key> keys;
    try {
        keys.resize(ballots->size());
    } catch (const std::bad_alloc&) {
        platform::error_write("Not enough memory, no QUORUM file created.\n");
        drop_report(report);
        return 0;
    }
    std::string r;
    for (size_t i = 0; i < ballots->size(); ++i) {
        record((*ballots)[i], r);
        Key& k = keys[i];
        for (size_t c = 0; c < ORDER_WIDTH; ++c)
            k.text[c] = c < r.size() ? static_cast<unsigned char>(upper(r[c])) : 0;
        k.index = static_cast<uint32_t>(i);
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        int c = std::memcmp(a.text.data(), b.text.data(), ORDER_WIDTH);
        return c != 0 ? c < 0 : a.index < b.index;
    });

    for (const Key& k : keys) {
        record((*ballots)[k.index], r);
        out.write(r);
    }
    out.write(sformat("============================== Total %zu\n\n", keys.size()));
    if (!finish_report(report)) return 0;
    if (text) *text = std::move(report.text);
    return 1;
}

}  // namespace urnkeep

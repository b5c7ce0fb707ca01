#include "results/quorum_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "config/lookup.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/letter_case.h"
#include "results/report_file.h"
#include "results/report_ledger.h"
#include "results/results_report.h"

namespace urnkeep {

namespace {

// What standard error says when the report cannot be made, before the system's reason.
constexpr const char* QUO_NOT_CREATED = "can't open .QUO file";

constexpr size_t ORDER_WIDTH = 19;  // the address field, two spaces, two letters of the name

// A byte of the order's key: its letter in upper case, as an unsigned value.
int key_byte(char c) {
    return static_cast<unsigned char>(upper_letter(c));
}

}  // namespace

int quorum_order(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < ORDER_WIDTH; ++i) {
        int ca = i < a.size() ? key_byte(a[i]) : 0;
        int cb = i < b.size() ? key_byte(b[i]) : 0;
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

int mkquorum(RunContext& run, const Election& e) {
    return mkquorum(run, e, nullptr);
}

int mkquorum(RunContext& run, const Election& e, const ReportBallots* ballots, std::string* text) {
    platform::FileSystem& fs = run.env.fs;
    ReportFile report;
    if (platform::Status s =
            open_report(run, work_file(run.config, e, ".QUO"), report, text != nullptr);
        !s.ok()) {
        platform::report_failure(QUO_NOT_CREATED, s);
        return 0;
    }
    platform::FileStream& out = report.out;
    ReportBallots own;
    if (!ballots) {
        if (!ballots_loaded(run, work_file(run.config, e, ".VOT"), own)) {
            drop_report(fs, report);
            return 0;
        }
        ballots = &own;
    }
    out.write(sformat("=== %-8s  QUORUM %s  [%s]\n", e.name.c_str(), date_range(e).c_str(),
                      e.area ? e.area->c_str() : "(null)"));

    // A record is "%-15.15s  %.35s\n" of the address and the name (`record` leaves out the
    // line end). They are sorted by the key that quorum_order compares (the first 19
    // characters in upper case), and the ledger order breaks ties, so that a report rebuilt
    // from the same ledger is the same file. The key's 19 bytes and the 4-byte ledger index go
    // big-endian into three words, so that comparing the words compares key, then index.
    struct Key {
        uint64_t word[3];
    };
    auto record = [&](size_t i, std::string& r) {
        BallotFields b = ballots->printed(i);
        append_padded(r, b.address.substr(0, 15), 15);
        r += "  ";
        r.append(b.name.substr(0, 35));
    };
    std::vector<Key> keys;
    try {
        keys.resize(ballots->size());
    } catch (const std::bad_alloc&) {
        platform::error_write("Not enough memory, no QUORUM file created.\n");
        drop_report(fs, report);
        note_failure(run.log, report.path + ": not enough memory for its records");
        return 0;
    }
    std::string r;
    for (size_t i = 0; i < ballots->size(); ++i) {
        r.clear();
        record(i, r);
        r += '\n';
        unsigned char bytes[24] = {};
        for (size_t c = 0; c < ORDER_WIDTH && c < r.size(); ++c)
            bytes[c] = static_cast<unsigned char>(key_byte(r[c]));
        for (size_t c = 0; c < 4; ++c)
            bytes[ORDER_WIDTH + c] = static_cast<unsigned char>(i >> (24 - 8 * c));
        Key& k = keys[i];
        for (size_t w = 0; w < 3; ++w) {
            k.word[w] = 0;
            for (size_t c = 0; c < 8; ++c) k.word[w] = k.word[w] << 8 | bytes[8 * w + c];
        }
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.word[0] != b.word[0]) return a.word[0] < b.word[0];
        if (a.word[1] != b.word[1]) return a.word[1] < b.word[1];
        return a.word[2] < b.word[2];
    });

    ReportPiece piece(out);
    for (const Key& k : keys) {
        record(static_cast<uint32_t>(k.word[2] >> 8), piece.text);
        piece.end_line();
    }
    piece.flush();
    out.write(sformat("============================== Total %zu\n\n", keys.size()));
    // A report that could not be written whole or put in its place was not created either.
    if (platform::Status s = finish_report(run, report); !s.ok()) {
        platform::report_failure(QUO_NOT_CREATED, s);
        return 0;
    }
    if (text) *text = std::move(report.text);
    return 1;
}

}  // namespace urnkeep

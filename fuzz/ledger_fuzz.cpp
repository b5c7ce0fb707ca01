// Fuzz target: the readers of a ballot ledger. The first input byte picks the election's
// options; the rest is the ledger file. The already-voted test, the results report, the quorum
// report, the packets that would carry them and the published page and JSON must all cope with
// whatever the file holds: the reports are built to their end, hold only whole CR LF lines, and
// each packet is well formed (its message text ends at the first NUL, right before the packet's
// end word); the page holds no markup but its own, and the JSON parses and says what the
// reports say, line for line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ballot/ledger.h"
#include "config/config.h"
#include "e2e/published_check.h"
#include "fuzz_support.h"
#include "msgbase/run_state.h"
#include "results/packet.h"
#include "results/published_results.h"
#include "results/results_json.h"
#include "results/results_page.h"
#include "results/results_report.h"

using namespace urnkeep;

namespace {

constexpr uint8_t OPT_PRIVATE = 0x01;
constexpr uint8_t OPT_NULL_OK = 0x02;
constexpr uint8_t OPT_UNLISTED_OK = 0x04;
constexpr uint8_t OPT_NO_CHOICES = 0x08;
constexpr uint8_t OPT_POINT = 0x10;
constexpr uint8_t OPT_CP866 = 0x20;

struct Dirs {
    std::string work, inbound;
};

const Dirs& dirs() {
    static const Dirs d = [] {
        Dirs x{fuzz::scratch("work"), fuzz::scratch("inbound")};
        fuzz::make_dir(x.work);
        fuzz::make_dir(x.inbound);
        ::setenv("URNKEEP_CLOCK", "1781524800", 1);
        ::setenv("TZ", "UTC0", 1);
        return x;
    }();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Dirs& d = dirs();
    uint8_t opts = data[0];
    fuzz::clear_dir(d.work);
    fuzz::clear_dir(d.inbound);

    RunContext run(fuzz::env());
    Config& cfg = run.config;
    cfg.my_address = NodeAddress{2, 280, 1, static_cast<int16_t>((opts & OPT_POINT) ? 5 : 0)};
    cfg.work_dir = d.work + "\\";
    cfg.inbound_dir = d.inbound + "\\";
    Election e;
    e.name = "ELECT1";
    e.area = "VOTES";
    e.start_date = {2026, 1, 1};
    e.end_date = {2026, 2, 1};
    if (!(opts & OPT_NO_CHOICES)) e.choices = {"YES", "NO", "yes"};
    if (opts & OPT_PRIVATE) e.flags |= ELECTION_PRIVATE;
    if (opts & OPT_UNLISTED_OK)
        e.flags |= ELECTION_UNLISTED_OK;
    else if (opts & OPT_NULL_OK)
        e.flags |= ELECTION_NULL_OK;
    cfg.elections = {e};
    Election& el = cfg.elections[0];

    fuzz::write_file(d.work + "/ELECT1.VOT",
                     std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    for (NodeAddress a : {NodeAddress{2, 280, 5, 0}, NodeAddress{1, 100, 7, 3},
                          NodeAddress{-1, -1, -1, -1}, NodeAddress{0, 0, 0, 0}}) {
        Ledger ledger = ledger_of(cfg, el);
        int v = has_voted(run.env.fs, ledger, a);
        fuzz::check(v == 0 || v == 1, "has_voted answered neither 0 nor 1");
    }

    ElectionTally tally;
    fuzz::check(mkresults(run, el, nullptr, &tally) == 1,
                "the results report was not built from a readable ledger");
    std::string res = fuzz::read_file(d.work + "/ELECT1.RES");
    std::string quo = fuzz::read_file(d.work + "/ELECT1.QUO");
    fuzz::check(res.rfind("=== ELECT1", 0) == 0, "the results report lacks its header");
    fuzz::check_text_file(res, "ELECT1.RES");
    fuzz::check_text_file(quo, "ELECT1.QUO");

    PublishedResults published{el, tally, PublishedState::OPEN, 1781524800,
                               TextCoding{(opts & OPT_CP866) ? Charset::CP866 : Charset::CP437}};
    PageText page, json;
    render_results_page(published, page);
    render_results_json(published, json);
    std::vector<std::string> markup = test::foreign_markup(page.view());
    fuzz::check(markup.empty(), "voter text became markup in the page: " +
                                    (markup.empty() ? std::string() : markup.front()));
    std::vector<std::string> faults = test::json_faults(json.view(), res, quo);
    fuzz::check(faults.empty(), "the JSON disagrees with the reports: " +
                                    (faults.empty() ? std::string() : faults.front()));

    (void)mkpacket(run, "VOTES", d.work + "\\ELECT1.RES", "urnkeep result report");
    (void)mkpacket(run, "VOTES", d.work + "\\ELECT1.QUO", "urnkeep quorum report");
    auto packets = fuzz::list_dir(d.inbound);
    fuzz::check(packets.size() == 2, "two reports did not give two packets");
    fuzz::check_packet(fuzz::read_file(d.inbound + "/" + packets[0]), "urnkeep result report");
    fuzz::check_packet(fuzz::read_file(d.inbound + "/" + packets[1]), "urnkeep quorum report");
    return 0;
}

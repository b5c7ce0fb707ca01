// Fuzz target: the control-file reader. The input is written as the control file and read
// into a fresh Config. An input that ends the run (status 8 or 10) returns here through the
// end_run stand-in; any other status, or a Config that breaks the reader's promises, is a fault.
#include <cstdint>
#include <string>

#include "config/config.h"
#include "config/control_file.h"
#include "driver/load_control.h"
#include "fuzz_support.h"

using namespace urnkeep;

namespace {

void check_config(const Config& cfg, bool ended) {
    auto dir_ok = [](const std::optional<std::string>& d) {
        return !d || (!d->empty() && d->back() == '\\');
    };
    fuzz::check(dir_ok(cfg.netmail_dir), "netmail_dir without its final backslash");
    fuzz::check(dir_ok(cfg.inbound_dir), "inbound_dir without its final backslash");
    fuzz::check(dir_ok(cfg.move_dir), "move_dir without its final backslash");
    fuzz::check((cfg.reply_attr & ATTR_LOCAL) && (cfg.echo_attr & ATTR_LOCAL),
                "an attribute word lost its Local bit");
    for (const Election& e : cfg.elections) {
        fuzz::check(e.name.size() <= 8, "an election name longer than 8 characters");
        fuzz::check(dir_ok(e.move_dir), "an election move_dir without its final backslash");
        fuzz::check(!((e.flags & ELECTION_NULL_OK) && (e.flags & ELECTION_UNLISTED_OK)),
                    "both null_ok and unlisted_ok set");
        if (!ended) {
            fuzz::check(e.valid.size() <= MAX_LIST_ADDRESSES, "a valid list beyond 600");
            fuzz::check(e.rejected.size() <= MAX_LIST_ADDRESSES, "a rejected list beyond 600");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::scratch("urnkeep.CTL");
    fuzz::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
    reset_config();
    bool ended = false;
    try {
        load_control_file_at(path);
    } catch (const fuzz::RunEnded& e) {
        fuzz::check(e.status == RUN_LOG_OPEN || e.status == RUN_TOO_MANY_ADDRESSES,
                    "the reader ended the run with a status it never raises");
        ended = true;
    }
    check_config(config(), ended);
    fuzz::reset_log();
    reset_config();
    return 0;
}

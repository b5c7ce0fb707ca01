// Fuzz target: the control-file reader. The input is the control file's text; the reader
// takes it without touching a file or ending the process, so the target only checks what it
// gives back: a Config that keeps the reader's promises, problems and effects that point at
// lines of the input, and no effect after the one that ends the run.
#include <cstdint>
#include <string>

#include "config/config.h"
#include "config/control_file.h"
#include "fuzz_support.h"

using namespace urnkeep;

namespace {

void check_config(const Config& cfg, bool ended) {
    auto dir_ok = [](const std::optional<std::string>& d) {
        return !d || (!d->empty() && d->back() == '/' && d->find('\\') == std::string::npos);
    };
    fuzz::check(dir_ok(cfg.netmail_dir), "netmail_dir not in its slash form");
    fuzz::check(dir_ok(cfg.inbound_dir), "inbound_dir not in its slash form");
    fuzz::check(dir_ok(cfg.move_dir), "move_dir not in its slash form");
    fuzz::check((cfg.reply_attr & ATTR_LOCAL) && (cfg.echo_attr & ATTR_LOCAL),
                "an attribute word lost its Local bit");
    fuzz::check(cfg.origin.size() <= ORIGIN_MAX, "an origin longer than its field");
    for (const Election& e : cfg.elections) {
        fuzz::check(e.name.size() <= 8, "an election name longer than 8 characters");
        fuzz::check(dir_ok(e.move_dir), "an election move_dir not in its slash form");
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
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ControlFileRead r = read_control_text("/fuzz/urnkeep.CTL", text);

    int lines = 1;
    for (char c : text) lines += c == '\n';
    bool ended = false;
    for (const ControlEffect& e : r.effects) {
        fuzz::check(!ended, "an effect after the end of the run");
        fuzz::check(e.line >= 1 && e.line <= lines, "an effect on a line the input lacks");
        if (e.kind == EffectKind::END_RUN) {
            fuzz::check(e.status == 10, "the reader ends the run with a status it never raises");
            ended = true;
        }
        if (e.kind == EffectKind::SCAN_MOVE && e.election >= 0)
            fuzz::check(static_cast<size_t>(e.election) < r.config.elections.size(),
                        "a move directory of an election that is not there");
    }
    for (const ControlProblem& p : r.problems) {
        fuzz::check(p.line >= 0 && p.line <= lines, "a problem on a line the input lacks");
        fuzz::check(!p.text.empty(), "a problem without its text");
    }
    fuzz::check(r.election_lines.size() == r.config.elections.size(),
                "an election without its DEFINE line");
    check_config(r.config, ended);
    return 0;
}

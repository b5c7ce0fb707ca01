#include "ballot/request.h"

#include "ballot/answer_request.h"
#include "ballot/classify_request.h"
#include "ballot/ledger.h"
#include "ballot/message_text.h"
#include "config/address.h"
#include "config/lookup.h"

namespace urnkeep {

RequestOutcome handle_request(RunContext& run, RequestRun& requests, OpenMessage& m) {
    const Config& cfg = run.config;
    read_message_rest(m);
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return RequestOutcome::PASSED_OVER;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, cfg.my_address->zone, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return RequestOutcome::PASSED_OVER;

    auto voted = [&](const Election& e) {
        return has_voted(run.env.fs, scan_ledger(run, requests, e), sender) != 0;
    };
    RequestDecision d =
        classify_request(h, body, sender, cfg.elections, today(run.env.clock.now()), voted);
    return answer_request(run, requests, m, h, sender, d);
}

}  // namespace urnkeep

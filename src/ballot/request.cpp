/*
 * Filters one opened message by its destination, then classifies it with callbacks that reach for
 * ledgers, voter lists and pending stores when called. A failure met inside a callback is kept in
 * a local and looked at after the decision, which may rest on it. Only a decision that waits for
 * nothing goes on to answer_request.
 */
#include "ballot/request.h"

#include "ballot/answer_request.h"
#include "ballot/classify_request.h"
#include "ballot/ledger.h"
#include "ballot/message_text.h"
#include "ballot/pending_store.h"
#include "config/address.h"
#include "config/lookup.h"
#include "log/log.h"
#include "platform/format.h"

namespace urnkeep {

RequestOutcome handle_request(RunContext& run, RequestRun& requests, OpenMessage& m) {
    const Config& cfg = run.config;
    read_message_rest(m);
    // Needs the whole header in `bytes` already: substr throws when they are shorter than
    // MSG_HEADER_SIZE.
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return RequestOutcome::PASSED_OVER;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, cfg.my_address->zone, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return RequestOutcome::PASSED_OVER;

    // A ledger that cannot be read tells nothing of its voters: the request waits (below).
    const Election* unread_ledger = nullptr;
    // An unreadable ledger gives false, the same as "has not voted", so `d` must not be acted on
    // before `unread_ledger` is checked.
    auto voted = [&](const Election& e) {
        Ledger& ledger = scan_ledger(run, requests, e);
        const int v = has_voted(run.env.fs, ledger, sender);
        if (v < 0) unread_ledger = &e;
        return v > 0;
    };
    VoterLookup lookup;
    if (requests.lists)
        lookup.listed = [&](const Election& e) { return listed_vote(requests.lists(), e, sender); };
    platform::Status store_failure;
    lookup.pending = [&](const Election& e) -> const PendingBook* {
        platform::Result<const PendingBook*> book =
            pending_book(run.env.fs, scan_pending(run, requests, e));
        // Overwritten by each call: what is logged under Waiting::STORE is the status of the last
        // store asked for.
        store_failure = book.status;
        return book.value;
    };
    RequestDecision d =
        classify_request(h, body, sender, cfg.elections, today(run.env.clock.now()), voted, lookup);
    // Must stay ahead of the switch: a ballot accepted on that false "has not voted" could
    // otherwise be answered and counted twice.
    if (unread_ledger) {
        const std::string path = ledger_path(cfg, *unread_ledger);
        log_failure(run.log,
                    d.failure_log.empty() ? sformat("can't read %s", path.c_str()) : d.failure_log,
                    scan_ledger(run, requests, *unread_ledger).voters.failure.about(path));
        log_text(run.log, sformat("%s not answered, left for a later run\n", m.path.c_str()));
        return RequestOutcome::LEFT_FOR_LATER;
    }
    switch (d.waiting) {
        case Waiting::NO:
            break;
        case Waiting::LISTS:
            // Said once for the whole scan (scan_switch), not for each request.
            if (requests.lists)
                ++requests.waiting_for_lists[waiting_reason(requests.lists(), sender)]
                                            [d.election->name];
            // Without a lists source nothing is counted, but the message waits all the same.
            return RequestOutcome::LEFT_FOR_LATER;
        case Waiting::STORE:
            log_failure(run.log,
                        sformat("can't read %s, %s left for the next scan",
                                pending_path(cfg, *d.election).c_str(), m.path.c_str()),
                        store_failure);
            return RequestOutcome::LEFT_FOR_LATER;
    }
    return answer_request(run, requests, m, h, sender, d);
}

}  // namespace urnkeep

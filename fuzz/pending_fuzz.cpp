// Fuzz target: the pending store's text and the confirmations judged against it. The input is
// a store's bytes, read as the next scan reads it, and also the text of a message that asks to
// confirm. What must hold whatever the bytes: the reader keeps only well-formed ballots, in
// growing numbers, each written back as the line it came from; a book read at once is the book
// kept line by line; a confirmation confirms only a ballot of its own sender with the very code,
// and one code is read from a text at most, one that reads back as itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "ballot/confirmation_code.h"
#include "ballot/pending_ballots.h"
#include "config/address.h"
#include "fuzz_support.h"

using namespace urnkeep;

namespace {

void check_book(const PendingBook& book, std::string_view text) {
    long last = 0;
    for (const PendingBallot& b : book.waiting) {
        fuzz::check(b.seq > last, "waiting ballots whose numbers do not grow");
        last = b.seq;
        fuzz::check(b.seq <= book.last_seq, "a ballot numbered above the last number");
        const std::string line = pending_entry(b.seq, b.voter, b.code, b.line);
        fuzz::check(text.find(line) != std::string_view::npos,
                    "a waiting ballot that is not the line it came from");
        fuzz::check(!b.line.empty(), "a ballot without its ledger line");
    }
    fuzz::check(book.waiting.size() + book.lapsed == book.ballots,
                "ballots neither waiting nor lapsed");
    for (const auto& [key, wrong] : book.wrong)
        fuzz::check(wrong > 0 && wrong < MAX_WRONG_CODES, "a wrong-code count out of its range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PendingBook book = read_pending_text(text);
    check_book(book, text);

    // Line by line, as a scan keeps it up to date, the whole lines give the same book.
    PendingBook live;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string_view::npos; pos = nl + 1)
        note_pending_line(live, text.substr(pos, nl - pos));
    fuzz::check(live.waiting.size() == book.waiting.size() && live.last_seq == book.last_seq &&
                    live.lapsed == book.lapsed && live.wrong == book.wrong,
                "the book read at once differs from the one kept line by line");

    // The same bytes as a confirmation's text, from each waiting sender and from nobody's.
    ConfirmationText asked = find_confirmation(text);
    if (asked.code) {
        std::optional<ConfirmationCode> back = read_code(code_text(*asked.code));
        fuzz::check(back && same_code(*back, *asked.code), "a code that does not read back");
        fuzz::check(asked.asked, "a code found without the word that asks");
    }
    const NodeAddress nobody{9, 9, 9, 9};
    for (const NodeAddress& voter :
         {book.waiting.empty() ? nobody : book.waiting.front().voter, nobody}) {
        ConfirmJudgement j = judge_confirmation(book, voter, asked.code);
        if (j.outcome == ConfirmOutcome::CONFIRMED) {
            fuzz::check(asked.code && same_code(j.ballot.code, *asked.code),
                        "confirmed with another code");
            fuzz::check(address_key(j.ballot.voter) == address_key(voter),
                        "confirmed a ballot of another sender");
            fuzz::check(j.entry.empty(), "a confirmation written into the store");
        }
        if (waiting_of(book, voter) == 0)
            fuzz::check(j.outcome == ConfirmOutcome::NONE_WAITING,
                        "a judgement for a sender with nothing waiting");
        if (j.outcome == ConfirmOutcome::WRONG_CODE) {
            fuzz::check(j.entry == wrong_code_entry(voter), "a wrong code recorded for another");
            PendingBook after = book;
            fuzz::check(note_pending_line(after, j.entry), "a wrong code's line that is no entry");
            fuzz::check((waiting_of(after, voter) == 0) == (j.wrong_left == 0),
                        "ballots lapsed other than the judgement said");
        }
    }
    return 0;
}

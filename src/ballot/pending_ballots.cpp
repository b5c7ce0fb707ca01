#include "ballot/pending_ballots.h"

#include <algorithm>
#include <cstdlib>

#include "config/address.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// The next field of `line` up to a space, and the position after that space.
std::string_view field(std::string_view line, size_t& pos) {
    size_t sp = line.find(' ', pos);
    std::string_view f = line.substr(pos, sp == std::string_view::npos ? sp : sp - pos);
    pos = sp == std::string_view::npos ? line.size() : sp + 1;
    return f;
}

// A number as the robot writes it: decimal digits, no leading zero.
std::optional<long> number(std::string_view text) {
    if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1))
        return std::nullopt;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// An address exactly as address_text writes it.
std::optional<NodeAddress> written_address(std::string_view text) {
    std::string s(text);
    NodeAddress a = parse_address(s.c_str(), 0);
    if (address_text(a) != s) return std::nullopt;
    return a;
}

void lapse_all_of(PendingBook& book, uint64_t key) {
    auto of_voter = [key](const PendingBallot& b) { return address_key(b.voter) == key; };
    size_t before = book.waiting.size();
    std::erase_if(book.waiting, of_voter);
    book.lapsed += before - book.waiting.size();
    book.wrong.erase(key);
}

bool note_pending(PendingBook& book, std::string_view line, size_t pos) {
    std::optional<long> seq = number(field(line, pos));
    std::optional<NodeAddress> voter = written_address(field(line, pos));
    // The code as the robot writes it, its 16 symbols alone: anything else is damage.
    const std::string_view written = field(line, pos);
    std::optional<ConfirmationCode> code = read_code(written);
    if (code && code_symbols(*code) != written) code.reset();
    // The ledger line follows the code after one space; it is never empty.
    if (!seq || !voter || !code || pos >= line.size() || line[pos - 1] != ' ' ||
        *seq <= book.last_seq)
        return false;
    book.waiting.push_back({*seq, *voter, *code, std::string(line.substr(pos))});
    book.last_seq = *seq;
    ++book.ballots;
    return true;
}

bool note_wrong(PendingBook& book, std::string_view line, size_t pos) {
    std::optional<NodeAddress> voter = written_address(line.substr(pos));
    if (!voter) return false;
    const uint64_t key = address_key(*voter);
    // A wrong code counts only while ballots of the address wait.
    if (waiting_of(book, *voter) == 0) return true;
    if (++book.wrong[key] >= MAX_WRONG_CODES) lapse_all_of(book, key);
    return true;
}

}  // namespace

std::string pending_entry(long seq, const NodeAddress& voter, const ConfirmationCode& code,
                          const std::string& ledger_line) {
    return sformat("P %ld %s %s ", seq, address_text(voter).c_str(), code_symbols(code).c_str()) +
           ledger_line;
}

std::string wrong_code_entry(const NodeAddress& voter) {
    return "W " + address_text(voter);
}

bool note_pending_line(PendingBook& book, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || line[1] != ' ') return false;
    switch (line[0]) {
        case 'P':
            return note_pending(book, line, 2);
        case 'W':
            return note_wrong(book, line, 2);
        default:
            return false;
    }
}

PendingBook read_pending_text(std::string_view text) {
    PendingBook book;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last piece without its line end was cut short: it is no entry.
        if (nl == std::string_view::npos) {
            ++book.bad_lines;
            break;
        }
        if (!note_pending_line(book, text.substr(pos, nl - pos))) ++book.bad_lines;
        pos = nl + 1;
    }
    return book;
}

size_t waiting_of(const PendingBook& book, const NodeAddress& voter) {
    const uint64_t key = address_key(voter);
    return static_cast<size_t>(
        std::count_if(book.waiting.begin(), book.waiting.end(),
                      [key](const PendingBallot& b) { return address_key(b.voter) == key; }));
}

ConfirmJudgement judge_confirmation(const PendingBook& book, const NodeAddress& voter,
                                    const std::optional<ConfirmationCode>& code) {
    ConfirmJudgement j;
    const uint64_t key = address_key(voter);
    const PendingBallot* match = nullptr;
    size_t waiting = 0;
    for (const PendingBallot& b : book.waiting) {
        if (address_key(b.voter) != key) continue;
        ++waiting;
        // Every waiting ballot of the sender is compared, the match or not: no early end.
        bool same = code && same_code(b.code, *code);
        if (same && !match) match = &b;
    }
    if (waiting == 0) return j;
    if (match) {
        j.outcome = ConfirmOutcome::CONFIRMED;
        j.ballot = *match;
        j.lapsing = waiting - 1;
        return j;
    }
    j.outcome = ConfirmOutcome::WRONG_CODE;
    auto it = book.wrong.find(key);
    int wrong = (it == book.wrong.end() ? 0 : it->second) + 1;
    j.wrong_left = std::max(0, MAX_WRONG_CODES - wrong);
    j.lapsing = j.wrong_left == 0 ? waiting : 0;
    j.entry = wrong_code_entry(voter);
    return j;
}

}  // namespace urnkeep

#include "ballot/request.h"

#include <cerrno>
#include <cstring>

#include "ballot/ledger.h"
#include "config/address.h"
#include "config/lookup.h"
#include "config/text_scan.h"
#include "driver/log.h"
#include "msgbase/dispose.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "reply/reply_writer.h"

namespace urnkeep {

namespace {

// A log line holds at most this many characters.
constexpr size_t LOG_LINE_MAX = 199;

constexpr const char* MISSING_PASSWORD = "[missing_password]";

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string address_of(const NodeAddress& a) {
    return sformat("%d:%d/%d.%d", a.zone, a.net, a.node, a.point);
}

// A voter's name as a log line may show it: control bytes would end or split the line.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    return text;
}

// "[choice][!password]", both cut so that the whole line fits one log line; the ledger keeps
// them whole.
std::string ballot_log_line(const std::string& choice, const std::string& password) {
    constexpr size_t room = LOG_LINE_MAX - 5;  // "[", "][!", "]"
    size_t c = choice.size(), p = password.size();
    if (c + p > room) {
        // The longer one gives way; each keeps at least half of the room if it needs it.
        c = std::min(c, std::max(room / 2, room - std::min(p, room)));
        p = std::min(p, room - c);
    }
    return "[" + choice.substr(0, c) + "][!" + password.substr(0, p) + "]\n";
}

// Writes the header back over the start of the message file, to stable storage, through the
// handle it was read with.
bool write_header_back(platform::FileStream& f, const MsgHeader& h) {
    auto bytes = encode_header(h);
    bool written = f.write_at(0, bytes.data(), bytes.size());
    bool flushed = written && f.flush();
    return f.close() && flushed;
}

// The same for a message that is no longer open.
bool write_header_back(const std::string& path, const MsgHeader& h) {
    platform::FileStream f;
    if (!f.open(path, platform::OpenMode::UPDATE, false)) return false;
    return write_header_back(f, h);
}

// Takes the Recd mark off a message that could not be answered (a reply or the ledger could
// not be written: a full disk, say), so that a later run answers it; the scan keeps its stamp
// for it. A mark that cannot be taken off leaves the message handled, for the operator.
int leave_for_later(const std::string& path, MsgHeader h, uint16_t attribute) {
    h.Attribute = attribute;
    if (!write_header_back(path, h)) {
        int err = errno;
        log_text(sformat("can't take the received mark off %s. message left for the operator\n",
                         path.c_str()));
        log_reason(path, err);
        return 1;
    }
    log_text(sformat("%s not answered, left for a later run\n", path.c_str()));
    return -1;
}

}  // namespace

std::optional<size_t> find_text(const std::string& text, const std::string& pattern, size_t n) {
    const size_t len = pattern.size();
    if (len > text.size()) return std::nullopt;
    const size_t last = std::min(n, text.size() - len);
    // A pattern that begins with a byte that has no case (a kludge's 0x01, "%") is looked for
    // from one occurrence of that byte to the next.
    const char first = pattern.empty() ? 'a' : pattern[0];
    const bool caseless = !((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
    for (size_t pos = 0; pos <= last; ++pos) {
        if (caseless) {
            const void* hit = std::memchr(text.data() + pos, first, last - pos + 1);
            if (!hit) return std::nullopt;
            pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        }
        size_t i = 0;
        while (i < len && lower(text[pos + i]) == lower(pattern[i])) ++i;
        if (i == len) return pos + len;
    }
    return std::nullopt;
}

void skip_line(const std::string& body, size_t& pos) {
    const size_t end = body.size();
    while (pos < end && body[pos] != '\r' && body[pos] != '\n') ++pos;
    if (pos < end) ++pos;
    if (pos < end && body[pos] == '\n') ++pos;
}

void replace_char(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
}

int16_t kludge_point(const std::string& body, const char* kludge) {
    std::optional<size_t> at = find_text(body, kludge, body.size());
    if (!at) return 0;
    // Digits are read whole and wrap as a 16-bit value, as in address texts.
    uint16_t v = 0;
    for (size_t i = *at; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(body[i] - '0'));
    }
    return static_cast<int16_t>(v);
}

void derive_addresses(const MsgHeader& h, const std::string& body, NodeAddress& sender,
                      NodeAddress& dest) {
    const Config& cfg = config();
    const int16_t my_zone = cfg.my_address ? cfg.my_address->zone : 0;
    if (std::optional<size_t> intl = find_text(body, "\x01INTL", body.size())) {
        // "INTL <destination> <origin>"; the text ends with a NUL (c_str) wherever it stops.
        const char* p = body.c_str() + *intl;
        dest = parse_address(p);
        skip_blanks(p);
        skip_word(p);
        sender = parse_address(p);
    } else {
        sender = NodeAddress{my_zone, h.origNet, h.origNode, 0};
        dest = NodeAddress{my_zone, h.destNet, h.destNode, 0};
    }
    dest.point = kludge_point(body, "\x01TOPT ");
    sender.point = kludge_point(body,
                                "\x01"
                                "FMPT ");
}

Ballot parse_ballot(const std::string& body) {
    const char* text = body.c_str();
    size_t pos = 0;
    while (pos < body.size() && body[pos] == '\x01') skip_line(body, pos);
    std::string word = copy_word(text + pos);
    while (word.empty() && pos < body.size()) {
        skip_line(body, pos);
        word = copy_word(text + pos);
    }
    Ballot b;
    b.choice = word;
    // The password follows the first "!" of the ballot line or of a line after it.
    const char* bang = std::strchr(text + pos, '!');
    b.password = bang ? copy_word(bang + 1) : MISSING_PASSWORD;
    return b;
}

int handle_request(const std::string& path) {
    // Opened for update, so that the mark goes back through the same handle; a file that may
    // only be read is read all the same, and then cannot be marked. A file shorter than a
    // header is no message.
    OpenMessage m;
    if (!open_message(path, m) || !read_message_start(m)) return 0;
    return handle_request(m);
}

int handle_request(OpenMessage& m) {
    Config& cfg = config();
    const std::string& path = m.path;
    platform::FileStream& in = m.file;
    read_message_rest(m);
    const std::string body = m.bytes.substr(MSG_HEADER_SIZE);
    if (!cfg.my_address) return 0;

    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(m.bytes.data()));
    NodeAddress sender, dest;
    derive_addresses(h, body, sender, dest);
    if (!address_matches(*cfg.my_address, dest)) return 0;

    // Marked received before anything else happens, so that it is never answered twice; a
    // message that cannot be marked is left for the operator.
    const uint16_t received_as = h.Attribute;
    h.Attribute |= ATTR_RECD;
    if (!write_header_back(in, h)) {
        int err = errno;
        log_text(sformat("can't mark %s received. message not handled\n", path.c_str()));
        log_reason(path, err);
        return 0;
    }
    // A reply that cannot be written leaves the message to a later run, unanswered and
    // unmarked, instead of disposing of it as if it had been answered.
    auto unanswered = [&] { return leave_for_later(path, h, received_as); };

    const std::string from = address_of(sender);
    const std::string subject = to_lower(header_text(h.subject, sizeof h.subject));

    if (subject.find("%list") != std::string::npos) {
        if (!mkreply(LIST_ELECTIONS, {"list"}, h, sender)) return unanswered();
        log_text(sformat("processed list request from %s\n", from.c_str()));
        dispose_message(path);
        return 1;
    }
    if (subject.find("%help") != std::string::npos) {
        if (!mkreply(HELP, {"help"}, h, sender)) return unanswered();
        log_text(sformat("processed help request from %s\n", from.c_str()));
        dispose_message(path);
        return 1;
    }

    const std::string word = copy_word(subject.c_str() + (subject.rfind("re:", 0) == 0 ? 3 : 0));
    Election* e = find_election(word);
    if (!e) {
        if (!mkreply(NOT_DEFINED, {word}, h, sender)) return unanswered();
        log_text(sformat("%s : ERROR, not defined\n", word.c_str()));
        log_text(sformat("sent list to %s\n", from.c_str()));
        dispose_message(path);
        return 1;
    }
    const char* name = e->name.c_str();

    if (!address_in_list(sender, e->valid) || address_in_list(sender, e->rejected)) {
        if (!mkreply(NOT_VALIDATED, {e->name}, h, sender)) return unanswered();
        log_text(sformat("%s : ERROR, %s not validated\n", name, from.c_str()));
    } else if (has_voted(sender, *e)) {
        if (!mkreply(ALREADY_VOTED, {e->name}, h, sender)) return unanswered();
        log_text(sformat("%s : ERROR, %s already voted\n", name, from.c_str()));
    } else if (find_text(body, "%list", body.size())) {
        if (!mkreply(LIST_CHOICES, {e->name, e}, h, sender)) return unanswered();
        log_text(sformat("%s : choice list request from %s\n", name, from.c_str()));
    } else if (!on_or_after_today(e->end_date)) {
        if (!mkreply(TOO_LATE, {e->name, e}, h, sender)) return unanswered();
        log_text(sformat("%s : ERROR, %s voted too late\n", name, from.c_str()));
    } else if (after_today(e->start_date)) {
        if (!mkreply(TOO_SOON, {e->name, e}, h, sender)) return unanswered();
        log_text(sformat("%s : ERROR, %s voted too soon\n", name, from.c_str()));
    } else {
        Ballot b = parse_ballot(body);
        if (!find_choice(b.choice, e->choices) &&
            !(e->flags & (ELECTION_NULL_OK | ELECTION_UNLISTED_OK))) {
            if (!mkreply(BAD_CHOICE, {e->name, e}, h, sender)) return unanswered();
            log_text(sformat("%s : ERROR, choice not defined\n", name));
            log_text(sformat("sent choice list to %s\n", from.c_str()));
        } else {
            // The receipt is written (under a temporary name) before the ballot is recorded, so
            // that a ballot is never counted without its receipt for want of room: either both
            // are written or neither, and the message is left for a later run.
            std::optional<PreparedReply> receipt = prepare_reply(RECEIPT, {e->name}, h, sender);
            if (!receipt) return unanswered();
            std::string voter = header_text(h.fromUserName, sizeof h.fromUserName);
            replace_char(voter, ' ', '_');
            if (!append_ballot(*e, b.choice, voter, sender, b.password)) {
                int err = errno;
                discard_reply(*receipt);
                log_text(sformat("%s : ERROR, ballot of %s (%s) not recorded, ledger not written\n",
                                 name, printable(voter).c_str(), from.c_str()));
                log_reason(ledger_path(*e), err);
                return unanswered();
            }
            // Both lines in one call: one write to the log.
            log_text(sformat("%s : ballot received from %s\n", name, from.c_str()) +
                     ballot_log_line(b.choice, b.password));
            // Only a failed rename can stop the receipt now; the ballot counts all the same.
            publish_reply(*receipt);
            // A ballot moved into its election's own directory is done with: the general
            // disposal would only skip a number of the general move directory. One that did
            // not get there goes through the general disposal like every handled message.
            if (e->move_dir && move_to_directory(path, *e->move_dir, e->move_last)) return 1;
        }
    }
    dispose_message(path);
    return 1;
}

}  // namespace urnkeep

/*
 * Compares raw bytes with the layout of texts, replies and packets, and returns a phrase for the
 * first mismatch or an empty string. The reply and packet checks settle sizes, fixed offsets and
 * closing bytes first, then hand the line-end check the text without its closing NULs. Splitting
 * lines and naming a reply's kind report no faults.
 */
#include "e2e/file_checks.h"

#include <initializer_list>

namespace urnkeep::test {

namespace {

const std::string ROBOT = "urnkeep v1.23";
// The leading CR LF ends the line before the PID line, so the 0x01 byte sits at offset 2 of these
// 26 bytes.
const std::string PID_TRAILER =
    std::string("\r\n\x01PID: ") + ROBOT + "\r\n" + std::string(1, '\0');
constexpr size_t HEADER = 190;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Example: in "a\r\nb\n" the LF at index 4 follows 'b', so the result is "a LF without CR at byte
// 4".
std::string text_fault(std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n'))
            return "a CR without LF at byte " + std::to_string(i);
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r'))
            return "a LF without CR at byte " + std::to_string(i);
    }
    if (!b.empty() && b.back() != '\n') return "the last line has no line end";
    return "";
}

std::string reply_fault(std::string_view b) {
    // This length check keeps every fixed offset and subtraction below in range.
    if (b.size() < HEADER + PID_TRAILER.size()) return "shorter than a header and a trailer";
    if (b.substr(0, ROBOT.size()) != ROBOT || b[ROBOT.size()] != '\0')
        return "fromUserName is not the robot's";
    // A field without any NUL makes find return npos, which is also past the limit and so counts
    // as a fault.
    if (b.find('\0', 36) >= 72) return "toUserName runs over its width";
    if (b.find('\0', 72) >= 144) return "subject runs over its width";
    if (b.find('\0', 144) >= 164) return "DateTime runs over its width";
    std::string_view text = b.substr(HEADER);
    if (!ends_with(text, PID_TRAILER)) return "does not end with the PID line and one NUL";
    if (text.find('\0') != text.size() - 1) return "a NUL inside the text";
    // The final NUL is cut off because the line-end check wants LF as the last byte.
    std::string f = text_fault(text.substr(0, text.size() - 1));
    if (!f.empty()) return f;
    size_t pos = 0;
    bool msgid = false;
    // The PID line is not among the known ones, so at least one other line, even a blank one, must
    // separate it from these.
    while (text[pos] == '\x01') {
        size_t end = text.find("\r\n", pos);
        std::string_view line = text.substr(pos, end - pos);
        bool known = false;
        // The literals are split after \x01 because the F of FMPT or FLAGS would be read as
        // another hex digit of the escape.
        for (std::string_view k : {"\x01"
                                   "FMPT ",
                                   "\x01"
                                   "TOPT ",
                                   "\x01"
                                   "INTL ",
                                   "\x01"
                                   "MSGID: ",
                                   "\x01"
                                   "FLAGS DIR"})
            if (line.substr(0, k.size()) == k) known = true;
        if (line.substr(0, 8) == "\x01MSGID: ") msgid = true;
        if (!known) return "an unknown kludge line at the top";
        pos = end + 2;
        if (pos >= text.size()) break;
    }
    if (!msgid) return "no MSGID line";
    // The next 0x01 must be the trailer's own: in a text of 100 bytes that is 100 - 26 + 2 = 76.
    if (text.find('\x01', pos) != text.size() - PID_TRAILER.size() + 2)
        return "a 0x01 byte inside the body";
    return "";
}

std::string packet_fault(std::string_view b, std::string_view title) {
    constexpr size_t HEADS = 58 + 34;
    // With the title "ABC" this is 4 + 14 + 4 = 22 bytes, so the text starts at 92 + 22 = 114.
    std::string strings = std::string("ALL") + '\0' + ROBOT + '\0' + std::string(title) + '\0';
    if (b.size() < HEADS + strings.size() + 3) return "shorter than its heads";
    if (b.substr(HEADS, strings.size()) != strings)
        return "its strings are not ALL, the robot and the title";
    size_t text = HEADS + strings.size();
    // The first NUL after the strings must be the third byte from the end, which also rules out a
    // NUL inside the text.
    if (b.find('\0', text) != b.size() - 3)
        return "its message text does not end right before the end word";
    if (b.substr(b.size() - 3) != std::string_view("\0\0\0", 3))
        return "it does not end with the message end and the end word";
    std::string f = text_fault(b.substr(text, b.size() - 3 - text));
    return f.empty() ? "" : "message text: " + f;
}

std::vector<std::string> crlf_lines(std::string_view b) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < b.size()) {
        size_t end = b.find("\r\n", pos);
        if (end == std::string_view::npos) {
            // An unfinished last line is kept, so "a\r\nb" gives "a" and "b", while "a\r\n" gives
            // only "a".
            lines.emplace_back(b.substr(pos));
            break;
        }
        lines.emplace_back(b.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The first match wins, so the order decides when a text holds several phrases; the loose "*** "
// marker comes last.
std::string reply_kind_name(std::string_view b) {
    if (b.size() < HEADER) return "?";
    std::string_view subject = b.substr(72, 72);
    subject = subject.substr(0, subject.find('\0'));
    std::string_view text = b.substr(HEADER);
    auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
    if (subject == "return receipt (help)") return "HELP";
    if (subject == "return receipt (list)") return "LIST_ELECTIONS";
    if (subject.ends_with(" - confirm your ballot") && has("\r\n%CONFIRM ")) return "ENQUIRY";
    if (has("the code confirms no ballot of yours")) return "WRONG_CODE";
    if (has("you can't send two ballots!")) return "ALREADY_VOTED";
    if (has("your ballot was received and processed")) return "RECEIPT";
    if (has("not a valid choice. send your ballot again.")) return "BAD_CHOICE";
    if (has(" is not defined. contact urnkeep coordinator")) return "NOT_DEFINED";
    if (has("you are not validated.")) return "NOT_VALIDATED";
    if (has("arrived out of time")) return "TOO_LATE";
    if (has("arrived too soon")) return "TOO_SOON";
    if (has("\r\n*** ")) return "LIST_CHOICES";
    return "?";
}

}  // namespace urnkeep::test

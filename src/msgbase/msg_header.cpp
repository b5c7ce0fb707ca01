/*
 * Converts between the stored 190-byte message header and its struct, and fills the struct's text
 * and date fields. Decoding and encoding use the same fixed offsets, four text fields in bytes 0
 * to 163 and thirteen 16-bit words after them, so a change to one must be made in the other. Text
 * fields are copied whole, including what follows their NUL, and are cut to strings only by the
 * text helper.
 */
#include "msgbase/msg_header.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/format.h"

namespace urnkeep {

// Puts the low byte first whatever the machine's own order and needs no alignment: bytes 02 01
// give 0x0102.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Negative values wrap modulo 65536, so -1 is stored as FF FF.
void put16(uint8_t* p, int value) {
    auto v = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Reads 190 bytes without checking, so the caller must have that many.
MsgHeader decode_header(const uint8_t* b) {
    MsgHeader h;
    std::memcpy(h.fromUserName, b + 0, 36);
    std::memcpy(h.toUserName, b + 36, 36);
    std::memcpy(h.subject, b + 72, 72);
    std::memcpy(h.DateTime, b + 144, 20);
    h.timesRead = get16(b + 164);
    h.destNode = static_cast<int16_t>(get16(b + 166));
    h.origNode = static_cast<int16_t>(get16(b + 168));
    h.cost = get16(b + 170);
    // Here the origin comes before the destination, the reverse of the node, zone and point pairs.
    h.origNet = static_cast<int16_t>(get16(b + 172));
    h.destNet = static_cast<int16_t>(get16(b + 174));
    h.destZone = static_cast<int16_t>(get16(b + 176));
    h.origZone = static_cast<int16_t>(get16(b + 178));
    h.destPoint = static_cast<int16_t>(get16(b + 180));
    h.origPoint = static_cast<int16_t>(get16(b + 182));
    h.replyTo = get16(b + 184);
    h.Attribute = get16(b + 186);
    h.nextReply = get16(b + 188);
    return h;
}

std::array<uint8_t, MSG_HEADER_SIZE> encode_header(const MsgHeader& h) {
    std::array<uint8_t, MSG_HEADER_SIZE> b{};
    std::memcpy(b.data() + 0, h.fromUserName, 36);
    std::memcpy(b.data() + 36, h.toUserName, 36);
    std::memcpy(b.data() + 72, h.subject, 72);
    std::memcpy(b.data() + 144, h.DateTime, 20);
    put16(b.data() + 164, h.timesRead);
    put16(b.data() + 166, static_cast<uint16_t>(h.destNode));
    put16(b.data() + 168, static_cast<uint16_t>(h.origNode));
    put16(b.data() + 170, h.cost);
    put16(b.data() + 172, static_cast<uint16_t>(h.origNet));
    put16(b.data() + 174, static_cast<uint16_t>(h.destNet));
    put16(b.data() + 176, static_cast<uint16_t>(h.destZone));
    put16(b.data() + 178, static_cast<uint16_t>(h.origZone));
    put16(b.data() + 180, static_cast<uint16_t>(h.destPoint));
    put16(b.data() + 182, static_cast<uint16_t>(h.origPoint));
    put16(b.data() + 184, h.replyTo);
    put16(b.data() + 186, h.Attribute);
    put16(b.data() + 188, h.nextReply);
    return b;
}

// Stopping at width - 1 keeps the read inside a field that has no NUL.
std::string header_text(const char* field, size_t width) {
    size_t n = 0;
    while (n + 1 < width && field[n] != '\0') ++n;
    return std::string(field, n);
}

// `width` must be at least 1, since width - 1 would wrap around at 0.
void set_header_text(char* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

void format_message_date(char* field, std::time_t now) {
    std::tm tm = platform::local_time(now);
    // "%02d %s %02d %02d:%02d:%02d ", put together directly (every reply asks for it); printf
    // only for a value that does not have two digits.
    const int two[5] = {tm.tm_mday, tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec};
    bool plain = true;
    for (int v : two) plain = plain && v >= 0 && v <= 99;
    std::string text;
    if (plain) {
        auto put = [&text](int v) {
            text += static_cast<char>('0' + v / 10);
            text += static_cast<char>('0' + v % 10);
        };
        put(tm.tm_mday);
        text += ' ';
        text += platform::month_name(tm.tm_mon);
        text += ' ';
        put(tm.tm_year % 100);
        text += ' ';
        put(tm.tm_hour);
        text += ':';
        put(tm.tm_min);
        text += ':';
        put(tm.tm_sec);
        text += ' ';
    } else {
        text = sformat("%02d %s %02d %02d:%02d:%02d ", tm.tm_mday, platform::month_name(tm.tm_mon),
                       tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    std::memset(field, 0, 20);
    // The usual text has exactly 19 characters; a longer one is cut so that the last byte stays
    // NUL.
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), 19));
}

}  // namespace urnkeep

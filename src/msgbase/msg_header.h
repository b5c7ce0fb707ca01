// The 190-byte stored-message header (little-endian, fixed-width text fields) and the message
// date text.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace urnkeep {

inline constexpr size_t MSG_HEADER_SIZE = 190;

struct MsgHeader {
    char fromUserName[36] = {};
    char toUserName[36] = {};
    char subject[72] = {};
    char DateTime[20] = {};
    uint16_t timesRead = 0;
    int16_t destNode = 0;
    int16_t origNode = 0;
    uint16_t cost = 0;
    int16_t origNet = 0;
    int16_t destNet = 0;
    int16_t destZone = 0;
    int16_t origZone = 0;
    int16_t destPoint = 0;
    int16_t origPoint = 0;
    uint16_t replyTo = 0;
    uint16_t Attribute = 0;
    uint16_t nextReply = 0;
};

MsgHeader decode_header(const uint8_t* bytes);
// The 16-bit little-endian words of stored messages and packets; put16 keeps the low 16 bits.
uint16_t get16(const uint8_t* p);
void put16(uint8_t* p, int value);
std::array<uint8_t, MSG_HEADER_SIZE> encode_header(const MsgHeader& h);

// A text field as a string: up to its first NUL, at most width - 1 characters.
std::string header_text(const char* field, size_t width);
// Fills a text field with at most width - 1 characters of `text`, NUL-padded.
void set_header_text(char* field, size_t width, const std::string& text);

// Writes "dd Mmm yy hh:mm:ss " and a NUL (the moment `now` in local time) into a 20-byte field.
void format_message_date(char* field, std::time_t now);

}  // namespace urnkeep

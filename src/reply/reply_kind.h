#pragma once

#include <string>

#include "config/config.h"

namespace urnkeep {

enum ReplyKind : int16_t {
    LIST_ELECTIONS = 1,
    NOT_DEFINED = 2,
    LIST_CHOICES = 3,
    BAD_CHOICE = 4,
    ALREADY_VOTED = 5,
    NOT_VALIDATED = 6,
    RECEIPT = 7,
    TOO_LATE = 8,
    TOO_SOON = 9,
    HELP = 10,
    // A ballot for an election whose ballots count once confirmed: the ballot as it arrived and
    // the code that confirms it, sent to the address the ballot came in the name of.
    ENQUIRY = 11,
    // A confirmation whose code confirms no ballot of the sender's that waits.
    WRONG_CODE = 12,
};

// The highest kind that has a body.
inline constexpr ReplyKind LAST_REPLY_KIND = WRONG_CODE;

// What a reply is about: a text (kinds 1, 2, 5, 6, 7, 10) or an election (kinds 3, 4, 8, 9, 11,
// 12).
struct ReplyItem {
    std::string text;
    const Election* election = nullptr;
    // ENQUIRY: the ballot as it arrived, and the code that confirms it, as the voter reads it.
    std::string choice = {};
    std::string password = {};
    std::string code = {};
    // WRONG_CODE: the wrong codes the sender has left before its waiting ballots lapse; 0 when
    // they lapsed with this one, NO_BALLOT_WAITS when none of its ballots waited.
    int tries_left = 0;
    // LIST_ELECTIONS, NOT_DEFINED: the vote mark of each election for the sender (vote_marks);
    // empty: from the elections' lists alone.
    std::string marks = {};
};
inline constexpr int NO_BALLOT_WAITS = -1;

// The word that asks to confirm a ballot, followed by its code: written once in every
// confirmation request, looked for in every request for an election that confirms.
inline constexpr const char* CONFIRM_WORD = "%CONFIRM";

}  // namespace urnkeep

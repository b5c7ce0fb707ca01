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
};

// What a reply is about: a text (kinds 1, 2, 5, 6, 7, 10) or an election (kinds 3, 4, 8, 9).
struct ReplyItem {
    std::string text;
    const Election* election = nullptr;
};

}  // namespace urnkeep

// printf-style formatting into a std::string. Only ever called with literal formats: text from
// outside (a control-file word, a voter's subject) is passed as an argument, never as a format.
#pragma once

#include <string>

namespace urnkeep {

std::string sformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace urnkeep

#include "e2e/published_check.h"

#include <stdexcept>

#include "e2e/file_checks.h"

namespace urnkeep::test {

namespace {

constexpr std::string_view BLOCK = "*****  ";
constexpr std::string_view TOTAL = "==================== Total ";

std::string from_hex(const std::string& hex) {
    if (hex.size() % 2) throw std::runtime_error("odd hex text");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A ballot line as the results report writes it: "%-37s %s (%s)", or the password alone.
std::string res_line(const std::string& name, const std::string& address,
                     const std::string& password, bool is_private) {
    if (is_private) return password;
    std::string padded = name;
    if (padded.size() < 37) padded.resize(37, ' ');
    return padded + " " + address + " (" + password + ")";
}

std::string printed(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

}  // namespace

std::vector<ResBlock> read_res_blocks(std::string_view res) {
    std::vector<ResBlock> blocks;
    bool in_block = false;
    for (const std::string& line : crlf_lines(res)) {
        if (!in_block) {
            if (line.starts_with(BLOCK)) {
                blocks.push_back({line.substr(BLOCK.size()), {}, 0, ""});
                in_block = true;
            }
            continue;
        }
        if (line.starts_with(TOTAL)) {
            // "<count> (<share>%)"
            std::string rest = line.substr(TOTAL.size());
            size_t open = rest.find(" (");
            if (open == std::string::npos || !rest.ends_with("%)"))
                throw std::runtime_error("bad total line: " + line);
            blocks.back().count = std::stoul(rest.substr(0, open));
            blocks.back().share = rest.substr(open + 2, rest.size() - open - 4);
            in_block = false;
        } else {
            blocks.back().lines.push_back(line);
        }
    }
    if (in_block) throw std::runtime_error("a block without its total line");
    return blocks;
}

unsigned long read_quo_total(std::string_view quo) {
    constexpr std::string_view total = "============================== Total ";
    for (const std::string& line : crlf_lines(quo)) {
        if (line.starts_with(total)) return std::stoul(line.substr(total.size()));
    }
    throw std::runtime_error("no total line in the quorum report");
}

std::string json_text_bytes(const Json& object, std::string_view key) {
    if (const Json* hex = object.find(std::string(key) + "_bytes")) {
        if (hex->kind != Json::STRING) throw std::runtime_error(std::string(key) + "_bytes");
        return from_hex(hex->string);
    }
    const Json& text = object.at(key);
    if (text.kind != Json::STRING) throw std::runtime_error(std::string(key) + " is no string");
    for (char c : text.string) {
        if (c < 0x20 || c > 0x7E)
            throw std::runtime_error(std::string(key) + " is not plain and has no _bytes");
    }
    return text.string;
}

std::vector<std::string> json_faults(std::string_view json, std::string_view res,
                                     std::string_view quo) {
    std::vector<std::string> faults;
    auto fault = [&](const std::string& f) { faults.push_back(f); };
    try {
        if (!json.starts_with("{\"format\":\"urnkeep-results\""))
            fault("the JSON does not begin with its format member");
        Json j = parse_json(json);
        if (j.at("format").string != "urnkeep-results") fault("format is not urnkeep-results");
        if (j.at("version").as_int() != 1) fault("version is not 1");
        const Json& election = j.at("election");
        const bool is_private = election.at("private").boolean;
        const bool is_final = j.at("final").boolean;
        if (is_final != (j.at("state").string == "final")) fault("final and state disagree");
        unsigned long total = read_quo_total(quo);
        if (j.at("ballots").as_int() != static_cast<long long>(total))
            fault("ballots " + j.at("ballots").number + " against the quorum report's total " +
                  std::to_string(total));
        std::vector<ResBlock> expected = read_res_blocks(res);
        const std::vector<Json>& blocks = j.at("blocks").items;
        if (blocks.size() != expected.size()) {
            fault(std::to_string(blocks.size()) + " blocks against the report's " +
                  std::to_string(expected.size()));
            return faults;
        }
        for (size_t k = 0; k < blocks.size(); ++k) {
            const Json& b = blocks[k];
            const ResBlock& r = expected[k];
            std::string where = "block " + std::to_string(k + 1) + " (" + r.name + ")";
            if (printed(json_text_bytes(b, "name")) != r.name) fault(where + ": another name");
            if (b.at("count").as_int() != static_cast<long long>(r.count))
                fault(where + ": count " + b.at("count").number + ", the report has " +
                      std::to_string(r.count));
            if (b.at("share").number != r.share)
                fault(where + ": share " + b.at("share").number + ", the report has " + r.share);
            const std::vector<Json>& ballots = b.at("ballots").items;
            if (ballots.size() != r.lines.size()) {
                fault(where + ": " + std::to_string(ballots.size()) +
                      " ballots, the report lists " + std::to_string(r.lines.size()));
                continue;
            }
            for (size_t i = 0; i < ballots.size(); ++i) {
                const Json& ballot = ballots[i];
                if (is_private && (ballot.find("name") || ballot.find("address")))
                    fault(where + ": a private ballot names its voter");
                std::string line =
                    is_private ? printed(json_text_bytes(ballot, "password"))
                               : res_line(printed(json_text_bytes(ballot, "name")),
                                          printed(json_text_bytes(ballot, "address")),
                                          printed(json_text_bytes(ballot, "password")), false);
                if (line != r.lines[i])
                    fault(where + ": ballot " + std::to_string(i + 1) + " is \"" + line +
                          "\", the report lists \"" + r.lines[i] + "\"");
            }
        }
    } catch (const std::exception& e) {
        fault(e.what());
    }
    return faults;
}

}  // namespace urnkeep::test

// The control file's text as the reader takes it in: its lines, as a DOS text-mode reader sees
// them, and one line with its keyword found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace urnkeep {

// Characters of a control-file line, its "\n" included; a longer line is read in pieces of
// this many characters, each taken as a line of its own.
inline constexpr size_t CONTROL_LINE_MAX = 199;

// A line that begins with one of these (or is empty) is a comment.
bool is_comment_start(char c);

// The control file's lines as a DOS text-mode reader sees them: CRs dropped, the text ended at
// a Ctrl-Z, and a line longer than 199 characters taken in pieces. Each piece knows the line
// of the file it came from.
struct LineSource {
    std::string text;
    size_t pos = 0;
    int line_no = 1;       // the line the next piece starts in
    int last = 0;          // the line of the piece read last
    std::vector<int> cut;  // lines longer than a piece

    explicit LineSource(std::string_view raw);
    // The next piece of at most 199 characters, its "\n" kept; empty at the end.
    std::string piece();
    // The next piece that is not a comment line; empty at the end of the file.
    std::string line();
};

// A control-file line with its keyword found: the keyword begins at its first character that
// is neither a space nor a tab, and the reader tests single characters at fixed positions
// after it, in upper case. Positions beyond the end of the line read as NUL.
struct KeywordLine {
    const char* keyword;  // position 0; the rest of the line follows it

    explicit KeywordLine(const std::string& line);

    char at(size_t n) const;
    // The keyword's own word, as written.
    std::string own_word() const;
    // The word after the keyword's own word.
    std::string word() const;
    // What follows the word after the keyword's own word, without blanks at either end.
    std::string after_word() const;
    // What follows the keyword's own word, without blanks at either end.
    std::string rest() const;
    // The word as a directory (directory_text) and as a file, in its slash form.
    std::string directory() const;
    std::string file() const;

    // The text at `p` without blanks (nor a line end) at either end.
    static std::string trimmed(const char* p);
};

}  // namespace urnkeep

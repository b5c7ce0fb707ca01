#include "msgbase/canned_text.h"

#include "platform/format.h"

namespace urnkeep {

namespace {

// Canned texts are copied in pieces of this size: a line of any length arrives whole, and
// memory stays bounded however long the line is.
constexpr size_t COPY_PIECE = 4096;

}  // namespace

bool include_text(platform::FileSystem& fs, platform::FileStream& out,
                  const std::optional<std::string>& path) {
    if (!path) return false;
    platform::FileStream in;
    if (!in.open(fs, *path, platform::OpenMode::READ, true).ok()) {
        out.write(sformat("(cannot find or open %s)\n", path->c_str()));
        return false;
    }
    // The end of the file, a Ctrl-Z or a read error ends the copy; what was copied stays.
    std::string piece;
    while (in.read_piece(piece, COPY_PIECE)) out.write(piece);
    (void)in.close();  // only read
    return true;
}

}  // namespace urnkeep

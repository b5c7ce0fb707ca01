#include "ballot/pending_store.h"

#include <cerrno>

#include "ballot/store_file.h"
#include "platform/file_stream.h"

namespace urnkeep {

std::string pending_path(const Election& e) {
    return config().work_dir.value_or("") + e.name + ".PND";
}

bool read_pending_store(const std::string& path, PendingBook& book) {
    book = PendingBook{};
    platform::FileStream in;
    if (!in.open(path, platform::OpenMode::READ, false)) return errno == ENOENT;
    // Read untranslated: the book counts the line ends as written, and a last line without
    // one was cut short.
    std::string text;
    char buf[65536];
    for (size_t n; (n = in.read_at(static_cast<long>(text.size()), buf, sizeof buf)) > 0;)
        text.append(buf, n);
    if (in.status().code) {
        errno = in.status().code;
        return false;
    }
    book = read_pending_text(text);
    return true;
}

const PendingBook* pending_book(PendingState& state, const Election& e) {
    if (!state.loaded) {
        if (!read_pending_store(pending_path(e), state.book)) return nullptr;
        state.loaded = true;
    }
    return &state.book;
}

void note_pending(PendingState& state, const std::string& line) {
    note_pending_line(state.book, line);
}

bool pending_ready(PendingState& state, const Election& e) {
    return store_ready(state.store, pending_path(e), platform::OpenMode::APPEND_PRIVATE);
}

bool write_pending_lines(PendingState& state, const Election& e, const std::string& lines) {
    if (!state.store &&
        !open_store(state.store, pending_path(e), platform::OpenMode::APPEND_PRIVATE))
        return false;
    if (write_store_lines(state.store, lines, config().work_dir.value_or(""))) return true;
    state.loaded = false;
    return false;
}

void take_back_pending(PendingState& state, long size) {
    cut_store(state.store, size);
    state.loaded = false;
}

}  // namespace urnkeep

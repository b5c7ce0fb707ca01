/*
 * Ties an election's pending book in memory to its file: pending_book loads it once, note_pending
 * applies later lines to that copy, and pending_ready readies the writer. take_back_pending cuts
 * the file and makes the next pending_book read afresh.
 */
#include "ballot/pending_store.h"

#include "platform/file_stream.h"

namespace urnkeep {

std::string pending_path(const Config& cfg, const Election& e) {
    return cfg.work_dir.value_or("") + e.name + ".PND";
}

PendingStore pending_store_of(const Config& cfg, const Election& e) {
    PendingStore s;
    s.path = pending_path(cfg, e);
    s.dir = cfg.work_dir.value_or("");
    return s;
}

platform::Status read_pending_store(platform::FileSystem& fs, const std::string& path,
                                    PendingBook& book) {
    book = PendingBook{};
    platform::FileStream in;
    if (platform::Status s = in.open(fs, path, platform::OpenMode::READ, false); !s.ok())
        return platform::name_missing(s) ? platform::Status{} : s;
    // Read untranslated: the book counts the line ends as written, and a last line without
    // one was cut short.
    std::string text;
    char buf[65536];
    // The text's size is the next offset: after a full first read it is 65536. Zero ends the loop
    // at the end and on failure alike, so the status decides.
    for (size_t n; (n = in.read_at(static_cast<long>(text.size()), buf, sizeof buf)) > 0;)
        text.append(buf, n);
    if (!in.status().ok()) return in.status();
    book = read_pending_text(text);
    return {};
}

platform::Result<const PendingBook*> pending_book(platform::FileSystem& fs, PendingStore& store) {
    if (!store.loaded) {
        if (platform::Status s = read_pending_store(fs, store.path, store.book); !s.ok())
            return {nullptr, s};
        // Set only after a good read, so a failed one is tried again.
        store.loaded = true;
    }
    return {&store.book, {}};
}

// Needs a loaded book: a first read afterwards would replace what was noted.
void note_pending(PendingStore& store, const std::string& line) {
    note_pending_line(store.book, line);
}

platform::Status pending_ready(platform::FileSystem& fs, PendingStore& store) {
    return store_ready(fs, store.writer, store.path, platform::OpenMode::APPEND_PRIVATE);
}

void take_back_pending(PendingStore& store, long size) {
    (void)cut_store(store.writer, size);
    // Noted lines can't be undone singly: a third wrong code has already erased ballots.
    store.loaded = false;
}

}  // namespace urnkeep

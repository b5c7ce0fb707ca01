// The pending store of an election whose ballots count once confirmed: "<work_dir><name>.PND",
// the lines of pending_ballots.h, as a scan reads and appends them. It is created readable and
// writable by the node's user alone (it holds the codes), never written through a link, and
// kept with the ledger's promises: its lines are written whole, in one write per batch, and
// forced to disk before the replies that speak of them are named.
#pragma once

#include <optional>
#include <string>

#include "ballot/pending_ballots.h"
#include "ballot/store_file.h"
#include "config/config.h"
#include "platform/file_system.h"

namespace urnkeep {

// "<work_dir><name>.PND"
std::string pending_path(const Config& cfg, const Election& e);

// What a scan keeps of one election's pending store: the book, read on first use and kept up to
// date by every line the scan is about to write, and the file open for appending.
struct PendingStore {
    std::string path;
    std::string dir;  // the work directory, whose entry of a new store is synced
    bool loaded = false;
    PendingBook book;
    std::optional<LedgerWriter> writer;
};

// The store of `e` as the control file places it, with nothing read or opened yet.
PendingStore pending_store_of(const Config& cfg, const Election& e);

// The book of the store at `path`: its text, or an empty book when there is none yet. Fails when
// it is there and cannot be read.
platform::Status read_pending_store(platform::FileSystem& fs, const std::string& path,
                                    PendingBook& book);

// The book of `store`, read on first use; null, with the reason, when the store cannot be read.
platform::Result<const PendingBook*> pending_book(platform::FileSystem& fs, PendingStore& store);
// Applies a line about to be written to the book.
void note_pending(PendingStore& store, const std::string& line);
// The store ready to take lines (store_ready).
platform::Status pending_ready(platform::FileSystem& fs, PendingStore& store);
// Cuts the store back to `size` and forgets the book, which is read again.
void take_back_pending(PendingStore& store, long size);

}  // namespace urnkeep

// The pending store of an election whose ballots count once confirmed: "<work_dir><name>.PND",
// the lines of pending_ballots.h, as a run reads and appends them. It is created readable and
// writable by the node's user alone (it holds the codes), never written through a link, and
// kept with the ledger's promises: its lines are written whole, in one write per batch, and
// forced to disk before the replies that speak of them are named.
#pragma once

#include <memory>
#include <string>

#include "ballot/pending_ballots.h"
#include "config/config.h"
#include "msgbase/run_state.h"

namespace urnkeep {

// "<work_dir><name>.PND"
std::string pending_path(const Election& e);

// What a run keeps of one election's pending store: the book, read on first use and kept up to
// date by every line the run is about to write, and the file open for appending.
struct PendingState {
    bool loaded = false;
    PendingBook book;
    std::shared_ptr<LedgerWriter> store;
};

// The book of the store at `path`: its text, or an empty book when there is none yet. False,
// with errno set, when it is there and cannot be read.
bool read_pending_store(const std::string& path, PendingBook& book);

// The book of `state`, read from the store of `e` on first use; null, with errno set, when the
// store cannot be read.
const PendingBook* pending_book(PendingState& state, const Election& e);
// Applies a line about to be written to the book.
void note_pending(PendingState& state, const std::string& line);
// The store ready to take lines (store_ready).
bool pending_ready(PendingState& state, const Election& e);
// Appends whole lines and forces them to disk (write_store_lines); on failure the book is
// forgotten, to be read again.
bool write_pending_lines(PendingState& state, const Election& e, const std::string& lines);
// Cuts the store back to `size` and forgets the book.
void take_back_pending(PendingState& state, long size);

}  // namespace urnkeep

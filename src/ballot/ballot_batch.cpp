#include "ballot/ballot_batch.h"

#include <algorithm>
#include <utility>

#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/request_file.h"
#include "ballot/store_file.h"
#include "log/log.h"
#include "platform/file_ops.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// One file the batch writes into, a ledger or a pending store, in the order of the first
// request of the batch that has a line for it: each is written once, the ledgers first, so that
// no line of a pending store reaches the disk before the ballots of the same batch.
struct BatchStore {
    const Election* election = nullptr;
    bool pending = false;
    long before = -1;    // its size before the batch's lines, once they are written
    bool stuck = false;  // those lines could not be cut off again: they stay on the disk
};

// True when the request's line is in a store of the batch that could not be cut back.
bool line_stuck(const PendingRequest& p, const std::vector<BatchStore>& stores) {
    for (const BatchStore& s : stores) {
        if (s.stuck && ((!s.pending && s.election == p.election) ||
                        (s.pending && s.election == p.pending_for)))
            return true;
    }
    return false;
}

// Takes back every request of a batch: the first `marked` lose their mark, no reply is
// named, each is logged as left for a later run. A request whose line stayed on the disk (its
// store could not be cut back) is not taken back: it keeps its mark, if it has one, and its
// reply under the temporary name, and the journal stays, so that the next scan names the reply
// (and marks the request) rather than tell the voter of a ballot that counts.
int take_back(RunContext& run, RequestRun& requests, std::vector<PendingRequest>& batch,
              size_t marked, const std::vector<BatchStore>& stores) {
    for (size_t i = 0; i < batch.size(); ++i) {
        PendingRequest& p = batch[i];
        if (line_stuck(p, stores)) {
            (void)p.file.close();
            requests.journal.kept = true;
            log_text(run.log, sformat("%s : the reply to %s is named by the next scan\n",
                                      (p.election ? p.election : p.pending_for)->name.c_str(),
                                      p.path.c_str()));
            continue;
        }
        if (i < marked) {
            // A mark that cannot be taken off: the journal stays for the next scan.
            if (leave_for_later(run, p.path, p.header, p.received_as) == RequestOutcome::HANDLED)
                requests.journal.kept = true;
        } else {
            (void)p.file.close();  // nothing was written through it
            log_text(run.log, sformat("%s not answered, left for a later run\n", p.path.c_str()));
        }
        discard_reply(run.env.fs, p.reply);
    }
    // Their entries stay: a run after a power failure finds no reply under their names, and
    // leaves the requests unmarked.
    requests.taken_back += static_cast<int>(batch.size());
    return static_cast<int>(batch.size());
}

std::vector<BatchStore> stores_of(const std::vector<PendingRequest>& batch) {
    std::vector<BatchStore> stores;
    auto add = [&](const Election* e, bool pending) {
        for (const BatchStore& s : stores)
            if (s.election == e && s.pending == pending) return;
        stores.push_back({e, pending, -1});
    };
    for (const PendingRequest& p : batch)
        if (p.election) add(p.election, false);
    for (const PendingRequest& p : batch)
        if (p.pending_for) add(p.pending_for, true);
    return stores;
}

// The writer, path and directory of a store of the batch.
struct StoreFile {
    std::optional<LedgerWriter>& writer;
    const std::string& path;
    const std::string& dir;
    platform::OpenMode mode;
};
StoreFile file_of(const RunContext& run, RequestRun& requests, const BatchStore& s) {
    if (s.pending) {
        PendingStore& p = scan_pending(run, requests, *s.election);
        return {p.writer, p.path, p.dir, platform::OpenMode::APPEND_PRIVATE};
    }
    Ledger& l = scan_ledger(run, requests, *s.election);
    return {l.writer, l.path, l.dir, platform::OpenMode::APPEND};
}

// Forgets what the scan noted of the batch's lines before they were written: the voters of its
// ledgers, the books of its pending stores, read again when next needed.
void forget_noted(const RunContext& run, RequestRun& requests,
                  const std::vector<BatchStore>& stores) {
    for (const BatchStore& s : stores) {
        if (s.pending) {
            scan_pending(run, requests, *s.election).loaded = false;
        } else {
            scan_ledger(run, requests, *s.election).voters = VoterIndex{};
        }
    }
}

// Forces to disk in one go what the batch wrote before its marks: the journal's entries, the
// stores' lines and the replies' contents, with the names of a journal or store made for it.
// The replies are many small files: one syncfs of the netmail directory's file system costs about
// what a single fsync does, where an fsync of each would cost one for every reply. The journal and
// the stores ride along when the work directory is on that file system, and are forced file by
// file when it is not (or cannot be looked at). False, logged, when something could not be forced.
bool batch_forced(RunContext& run, RequestRun& requests, const std::vector<BatchStore>& stores) {
    platform::FileSystem& fs = run.env.fs;
    const std::string netmail = run.config.netmail_dir.value_or("");
    const std::string work = run.config.work_dir.value_or("");
    std::string path = netmail;
    platform::Status s = platform::sync_file_system(fs, netmail);
    const bool covered = s.ok() && platform::same_file_system(fs, netmail, work);
    if (s.ok()) {
        path = journal_path(work);
        if (covered) {
            journal_forced_elsewhere(requests.journal);
        } else {
            s = journal_force(run, requests.journal);
        }
    }
    for (size_t i = 0; s.ok() && i < stores.size(); ++i) {
        StoreFile f = file_of(run, requests, stores[i]);
        path = f.path;
        if (!f.writer) {
            s = platform::stale_file(f.path);
        } else if (covered) {
            store_forced_elsewhere(*f.writer);
        } else {
            s = force_store(fs, *f.writer, f.dir);
        }
    }
    if (s.ok()) return true;
    log_failure(run.log,
                sformat("can't force %s to disk: requests are left for a later run", path.c_str()),
                s.about(path));
    return false;
}

// Marks the requests received in turn; how many were marked before one could not be (logged),
// or all of them.
size_t mark_received(RunContext& run, std::vector<PendingRequest>& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
        platform::Status s = write_header_back(batch[i].file, batch[i].header);
        if (s.ok()) continue;
        log_failure(run.log,
                    sformat("can't mark %s received. message not handled", batch[i].path.c_str()),
                    s.about(batch[i].path));
        return i;
    }
    return batch.size();
}

// Appends the batch's lines of a store, not forced yet. The offsets in the journal hold only
// while the file is the one they were taken in; a file that did not exist when they were taken
// is created now, empty.
platform::Status record_lines(RunContext& run, RequestRun& requests,
                              const std::vector<PendingRequest>& batch, BatchStore& store) {
    std::string lines;
    for (const PendingRequest& p : batch) {
        if (!store.pending && p.election == store.election) lines += p.line + "\n";
        if (store.pending && p.pending_for == store.election) lines += p.pending_line + "\n";
    }
    StoreFile f = file_of(run, requests, store);
    LedgerWriter* w = f.writer ? &*f.writer : nullptr;
    const long expected = w ? w->size : 0;
    platform::Status failure;
    if (!w) {
        platform::Result<LedgerWriter*> opened = open_store(run.env.fs, f.writer, f.path, f.mode);
        w = opened.value;
        failure = opened.status;
    }
    if (w && w->file.linked_size() != expected) failure = platform::stale_file(f.path);
    if (!failure.ok()) {
        (void)cut_store(f.writer, -1);  // not the file the offsets were taken in
        return failure;
    }
    store.before = w->size;
    return append_store_lines(f.writer, f.path, lines);
}

// Cuts the first `count` stores of the batch back to where the batch began, before any of its
// requests is taken back: a run stopped during the take-back leaves replies whose lines are not
// in the stores, which the next run removes with their marks. Lines that were, or may have been,
// forced to disk are cut with the cut forced as well, so that a power failure cannot bring them
// back. A store that cannot be cut back is marked stuck: its lines stay and count.
void cut_lines(RunContext& run, RequestRun& requests, std::vector<BatchStore>& stores, size_t count,
               bool forced) {
    for (size_t i = 0; i < count && i < stores.size(); ++i)
        stores[i].stuck =
            !cut_store(file_of(run, requests, stores[i]).writer, stores[i].before, forced).ok();
}

// Records the batch's lines, one file after another; false when one could not be written: the
// files written are cut back to where the batch began, and the failure is logged (for a ledger,
// each ballot's failure line).
bool lines_recorded(RunContext& run, RequestRun& requests, const std::vector<PendingRequest>& batch,
                    std::vector<BatchStore>& stores) {
    platform::Status failure;
    size_t done = 0;
    for (; done < stores.size(); ++done) {
        failure = record_lines(run, requests, batch, stores[done]);
        if (!failure.ok()) break;
    }
    if (failure.ok()) return true;
    cut_lines(run, requests, stores, done, false);
    const BatchStore& failed = stores[done];
    if (failed.pending) {
        const std::string& path = file_of(run, requests, failed).path;
        log_failure(run.log,
                    sformat("can't write %s: requests are left for a later run", path.c_str()),
                    failure.about(path));
        return false;
    }
    for (const PendingRequest& p : batch) {
        if (!p.election) continue;
        log_failure(run.log, p.failure_log, failure.about(ledger_path(run.config, *p.election)));
    }
    return false;
}

// Gives the replies their names, logs the batch and disposes of its requests; how many were
// left for a later run.
int name_replies(RunContext& run, RequestRun& requests, std::vector<PendingRequest>& batch) {
    std::string log;
    int left = 0;
    for (PendingRequest& p : batch) {
        // Only a failed rename can stop a reply now. A receipt's ballot counts all the
        // same: the receipt stays under its temporary name, and the journal with it, so that the
        // next scan gives it its name and every recorded ballot gets exactly one receipt; so does
        // a reply whose line is in a pending store. Any other request is taken back and answered
        // by a later run.
        // A name taken meanwhile by someone else: the journal learns the next one before the
        // reply takes it.
        auto note = [&](const std::string& name) {
            JournalEntry e = p.entry;
            e.name = name;
            platform::Status s = journal_add(run, requests.journal, e);
            return s.ok() ? journal_force(run, requests.journal) : s;
        };
        if (!publish_reply(run, p.reply, false, note).ok()) {
            if (p.election || p.pending_for) {
                // Its line is on the disk: the reply must go out, once.
                log += p.log;
                log += p.election ? sformat("%s : the receipt for %s is named by the next scan\n",
                                            p.election->name.c_str(), p.path.c_str())
                                  : sformat("%s : the reply to %s is named by the next scan\n",
                                            p.pending_for->name.c_str(), p.path.c_str());
                requests.journal.kept = true;
            } else {
                log_text(run.log, log);
                log.clear();
                if (leave_for_later(run, p.path, p.header, p.received_as) ==
                    RequestOutcome::HANDLED)
                    requests.journal.kept = true;
                discard_reply(run.env.fs, p.reply);
                ++left;
            }
            continue;
        }
        log += p.log;
        // Moved or deleted only at the end of the scan, once its reply is on the disk: before,
        // a power failure could take the reply and leave the request gone.
        requests.answered.push_back({p.path, p.election});
    }
    // The batch's lines in one call: one write to the log.
    log_text(run.log, log);
    requests.taken_back += left;
    return left;
}

}  // namespace

bool batch_holds(const RequestRun& requests, const Election& e) {
    return std::any_of(requests.pending.begin(), requests.pending.end(),
                       [&](const PendingRequest& p) { return p.election == &e; });
}

bool batch_holds_pending(const RequestRun& requests, const Election& e) {
    return std::any_of(requests.pending.begin(), requests.pending.end(),
                       [&](const PendingRequest& p) { return p.pending_for == &e; });
}

long next_pending_offset(const RunContext& run, RequestRun& requests, const Election& e) {
    long at = store_end(scan_pending(run, requests, e).writer);
    for (const PendingRequest& p : requests.pending) {
        if (p.pending_for == &e)
            at += static_cast<long>(p.pending_line.size()) + STORE_LINE_END_SIZE;
    }
    return at;
}

long next_ledger_offset(const RunContext& run, RequestRun& requests, const Election& e) {
    const std::optional<LedgerWriter>& w = scan_ledger(run, requests, e).writer;
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingRequest& p : requests.pending) {
        if (p.election == &e) at += static_cast<long>(p.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_request(RunContext& run, RequestRun& requests, PendingRequest request) {
    // The run's own clock: a frozen clock freezes the batches too, so that runs started alike
    // write alike.
    const double now = run.env.clock.steady();
    if (requests.pending.empty()) requests.started = now;
    if (request.election)
        note_ballot(run.env.fs, scan_ledger(run, requests, *request.election), request.line);
    if (request.pending_for)
        note_pending(scan_pending(run, requests, *request.pending_for), request.pending_line);
    requests.pending.push_back(std::move(request));
    if (requests.pending.size() >= BATCH_BALLOTS || now - requests.started >= BATCH_SECONDS)
        write_batch(run, requests);
}

int write_batch(RunContext& run, RequestRun& requests) {
    if (requests.pending.empty()) return 0;
    std::vector<PendingRequest> batch = std::move(requests.pending);
    requests.pending.clear();
    std::vector<BatchStore> stores = stores_of(batch);
    auto back = [&](size_t marked) {
        forget_noted(run, requests, stores);
        return take_back(run, requests, batch, marked, stores);
    };
    // The lines are written after the entries and the replies' contents, and all of it is
    // forced to disk at once, before the first mark: a mark that reaches the disk finds its
    // entry there, and a reply that takes its name has its contents and the lines it speaks of
    // (its own ballot's, or the earlier one that an "already voted" refers to) on the disk.
    if (!lines_recorded(run, requests, batch, stores)) return back(0);
    if (!batch_forced(run, requests, stores)) {
        cut_lines(run, requests, stores, stores.size(), true);
        return back(0);
    }
    // Marked received before any reply is named, so that none is answered twice.
    if (size_t marked = mark_received(run, batch); marked < batch.size()) {
        cut_lines(run, requests, stores, stores.size(), true);
        return back(marked + 1);  // the one whose write failed may hold part of its mark
    }
    return name_replies(run, requests, batch);
}

int finish_requests(RunContext& run, RequestRun& requests) {
    write_batch(run, requests);
    settle_scan(run, requests.journal, requests.answered);
    return requests.taken_back;
}

void settle_scan(RunContext& run, ReplyJournal& journal, std::vector<AnsweredRequest>& answered) {
    if (journal.file.is_open()) {
        // The replies' names and the marks are left to the kernel while the scan runs; before
        // its journal goes, they are forced to disk in one call, so that a power failure after
        // it finds every answered request's reply under its name, and one before it finds the
        // journal that tells the next run where to look.
        const std::string netmail = run.config.netmail_dir.value_or("");
        if (platform::Status s = platform::sync_file_system(run.env.fs, netmail); !s.ok()) {
            log_failure(run.log,
                        "can't force the replies to disk: the next scan looks at them again",
                        s.about(netmail));
            journal.kept = true;
            answered.clear();  // the next scan moves or deletes them
        }
    }
    bool disposed = false;
    for (const AnsweredRequest& a : answered) {
        dispose_answered(run, a.path, a.election, &journal);
        disposed = true;
    }
    answered.clear();
    // The requests gone from the netmail directory, for good, before the journal that names
    // them goes: a message left both there and in a move directory would never be finished.
    if (disposed && journal.file.is_open() && !journal.kept) {
        const std::string netmail = run.config.netmail_dir.value_or("");
        if (platform::Status s = platform::sync_directory(run.env.fs, netmail); !s.ok()) {
            log_failure(run.log, "", s);
            journal.kept = true;
        }
    }
    journal_close(run, journal);
}

}  // namespace urnkeep

#include "ballot/ballot_batch.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/request.h"
#include "ballot/store_file.h"
#include "log/log.h"
#include "msgbase/run_state.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace urnkeep {

namespace {

// Writes the header back over the start of the message file through the handle it was read
// with, and closes it.
bool write_mark(PendingRequest& p) {
    auto bytes = encode_header(p.header);
    bool written = p.file.write_at(0, bytes.data(), bytes.size()) && p.file.flush();
    int err = errno;
    bool closed = p.file.close();
    errno = err;
    return closed && written;
}

// Takes back every request of a batch: the first `marked` lose their mark, no reply is
// named, each is logged as left for a later run.
int take_back(RequestRun& run, std::vector<PendingRequest>& batch, size_t marked) {
    for (size_t i = 0; i < batch.size(); ++i) {
        PendingRequest& p = batch[i];
        if (i < marked) {
            leave_for_later(p.path, p.header, p.received_as);
        } else {
            p.file.close();
            log_text(sformat("%s not answered, left for a later run\n", p.path.c_str()));
        }
        discard_reply(p.reply);
    }
    journal_clear(run.journal);
    run.taken_back += static_cast<int>(batch.size());
    return static_cast<int>(batch.size());
}

// One store the batch writes into, a ledger or a pending store, with its lines in the order of
// their requests.
struct BatchStore {
    const Election* election = nullptr;
    bool pending = false;
    std::string lines;
    long before = -1;  // its size before the batch's lines
};

void add_line(std::vector<BatchStore>& stores, const Election* e, bool pending,
              const std::string& line) {
    auto it = std::find_if(stores.begin(), stores.end(), [&](const BatchStore& s) {
        return s.election == e && s.pending == pending;
    });
    if (it == stores.end()) it = stores.insert(stores.end(), BatchStore{e, pending, "", -1});
    it->lines += line + "\n";
}

// Writes a store's lines into the file whose offsets the journal holds; false (errno set) when
// they could not be written, and then nothing of them stays.
bool write_lines_of(RequestRun& run, BatchStore& s) {
    std::shared_ptr<LedgerWriter>& slot =
        s.pending ? pending_state(run, *s.election).store : election_state(*s.election).ledger;
    const std::string path = s.pending ? pending_path(*s.election) : ledger_path(*s.election);
    // The offsets in the journal hold only while the file is the one they were taken in; a
    // file that did not exist when they were taken is created now, empty.
    LedgerWriter* w = slot.get();
    const long expected = w ? w->size : 0;
    if (!w)
        w = open_store(slot, path,
                       s.pending ? platform::OpenMode::APPEND_PRIVATE : platform::OpenMode::APPEND);
    long size = w ? w->file.linked_size() : -1;
    if (!w || size != expected) {
        int err = w ? ESTALE : errno;
        cut_store(slot, -1);  // not the file the offsets were taken in
        errno = err;
        return false;
    }
    s.before = w->size;
    return write_store_lines(slot, s.lines, config().work_dir.value_or(""));
}

}  // namespace

PendingState& pending_state(RequestRun& run, const Election& e) {
    return run.pending_stores[e.name];
}

bool batch_holds_pending(const RequestRun& run, const Election& e) {
    return std::any_of(run.pending.begin(), run.pending.end(),
                       [&](const PendingRequest& p) { return p.pending_for == &e; });
}

long next_pending_offset(RequestRun& run, const Election& e) {
    long at = store_end(pending_state(run, e).store.get());
    for (const PendingRequest& p : run.pending) {
        if (p.pending_for == &e)
            at += static_cast<long>(p.pending_line.size()) + STORE_LINE_END_SIZE;
    }
    return at;
}

bool batch_holds(const RequestRun& run, const Election& e) {
    return std::any_of(run.pending.begin(), run.pending.end(),
                       [&](const PendingRequest& p) { return p.election == &e; });
}

long next_ledger_offset(const RequestRun& run, const Election& e) {
    const LedgerWriter* w = election_state(e).ledger.get();
    long at = w ? w->size + (w->needs_line_end ? LEDGER_LINE_END_SIZE : 0) : 0;
    for (const PendingRequest& p : run.pending) {
        if (p.election == &e) at += static_cast<long>(p.line.size()) + LEDGER_LINE_END_SIZE;
    }
    return at;
}

void add_request(RequestRun& run, PendingRequest request) {
    std::time_t now = platform::file_clock_now();
    if (run.pending.empty()) run.started = now;
    if (request.election) note_ballot(*request.election, request.line);
    if (request.pending_for)
        note_pending(pending_state(run, *request.pending_for), request.pending_line);
    run.pending.push_back(std::move(request));
    if (run.pending.size() >= BATCH_BALLOTS || now - run.started >= BATCH_SECONDS) write_batch(run);
}

void write_batch_if_due(RequestRun& run) {
    if (!run.pending.empty() && platform::file_clock_now() - run.started >= BATCH_SECONDS)
        write_batch(run);
}

int write_batch(RequestRun& run) {
    if (run.pending.empty()) return 0;
    std::vector<PendingRequest> batch = std::move(run.pending);
    run.pending.clear();
    // The ledgers of the batch, in the order of their first ballot, then its pending stores
    // likewise, each written once.
    std::vector<BatchStore> stores;
    for (const PendingRequest& p : batch)
        if (p.election) add_line(stores, p.election, false, p.line);
    for (const PendingRequest& p : batch)
        if (p.pending_for) add_line(stores, p.pending_for, true, p.pending_line);
    auto forget = [&] {
        // Lines that were noted in the index or the book and are not on the disk: they are
        // read again.
        for (const BatchStore& s : stores) {
            if (s.pending) {
                pending_state(run, *s.election).loaded = false;
            } else {
                election_state(*s.election).voters = VoterIndex{};
            }
        }
    };

    // The entries first: a mark that reaches the disk must find its entry there, or a power
    // failure could leave the request marked with no reply and nothing to tell the next run.
    if (!journal_force(run.journal)) {
        int err = errno;
        log_text(sformat("can't force %s to disk: requests are left for a later run\n",
                         journal_path().c_str()));
        log_reason(journal_path(), err);
        forget();
        return take_back(run, batch, 0);
    }
    // Marked received before any reply is named, so that none is answered twice.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (write_mark(batch[i])) continue;
        int err = errno;
        log_text(sformat("can't mark %s received. message not handled\n", batch[i].path.c_str()));
        log_reason(batch[i].path, err);
        forget();
        // The one whose write failed may hold part of its mark: it is written back too.
        return take_back(run, batch, i + 1);
    }

    const BatchStore* failed = nullptr;
    int failure = 0;  // the system's reason when not written
    for (BatchStore& s : stores) {
        if (write_lines_of(run, s)) continue;
        failure = errno;
        failed = &s;
        break;
    }
    if (failed) {
        // The stores are cut back first: a run stopped during the take-back leaves replies whose
        // lines are not on the disk, which the next run removes with their marks.
        for (BatchStore& s : stores) {
            if (&s == failed) break;
            if (s.pending) {
                take_back_pending(pending_state(run, *s.election), s.before);
            } else {
                take_back_lines(*s.election, s.before);
            }
        }
        forget();
        if (failed->pending) {
            const std::string path = pending_path(*failed->election);
            log_text(sformat("can't write %s: requests are left for a later run\n", path.c_str()));
            log_reason(path, failure);
        }
        for (PendingRequest& p : batch) {
            if (!p.election || failed->pending) continue;
            log_text(p.failure_log);
            log_reason(ledger_path(*p.election), failure);
        }
        return take_back(run, batch, batch.size());
    }

    std::string log;
    int left = 0;
    for (PendingRequest& p : batch) {
        // Only a failed rename can stop a reply now. A receipt's ballot counts all the same:
        // the receipt stays under its temporary name, and the journal with it, so that the next
        // scan gives it its name and every recorded ballot gets exactly one receipt; so does a
        // reply whose line is in a pending store. Any other request is taken back and answered
        // by a later run.
        if (!publish_reply(p.reply, false)) {
            if (p.election || p.pending_for) {
                // Its line is on the disk: the reply must go out, once.
                log += p.log;
                log += p.election ? sformat("%s : the receipt for %s is named by the next scan\n",
                                            p.election->name.c_str(), p.path.c_str())
                                  : sformat("%s : the reply to %s is named by the next scan\n",
                                            p.pending_for->name.c_str(), p.path.c_str());
                run.journal.kept = true;
            } else {
                log_text(log);
                log.clear();
                leave_for_later(p.path, p.header, p.received_as);
                discard_reply(p.reply);
                ++left;
            }
            continue;
        }
        log += p.log;
        dispose_answered(p.path, p.election, &run.journal);
    }
    // The batch's lines in one call: one write to the log.
    log_text(log);
    journal_clear(run.journal);
    run.taken_back += left;
    return left;
}

int finish_requests(RequestRun& run) {
    write_batch(run);
    journal_close(run.journal);
    return run.taken_back;
}

}  // namespace urnkeep

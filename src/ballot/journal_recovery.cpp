#include "ballot/journal_recovery.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ballot/ballot_batch.h"
#include "ballot/ledger.h"
#include "ballot/pending_store.h"
#include "ballot/reply_journal.h"
#include "ballot/request_file.h"
#include "config/lookup.h"
#include "log/log.h"
#include "msgbase/msg_header.h"
#include "msgbase/msg_number.h"
#include "msgbase/run_state.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"
#include "platform/format.h"
#include "platform/host_path.h"
#include "platform/temp_file.h"
#include "reply/reply_writer.h"
#include "results/packet.h"

namespace urnkeep {

namespace {

// One recovery: what it came to, and the first failure, which keeps the journal.
struct Recovery {
    Recovery(RunContext& r, std::string path) : run(r), journal(std::move(path)) {}

    RunContext& run;
    JournalRecovery result;
    std::string journal;  // the journal's path
    // Requests found answered, moved or deleted once what the recovery wrote is on the disk.
    std::vector<AnsweredRequest> answered;
    // Set once a request with a line for a ledger or a pending store is left to the scan to
    // judge again: the replies of the entries after it may speak of that line (an "already
    // voted" of the ballot, the wrong code that lapses a voter's ballots), so none of them is
    // completed as the stopped run decided; each is judged again too. No decision rests on a
    // reply that adds no line.
    bool judged_again = false;

    // Logs a step that failed; the journal stays for the next run, and the scan answers
    // nothing now.
    bool fail(const std::string& what, const std::string& path, const platform::Status& why) {
        const platform::Status s = why.about(path);
        log_failure(run.log,
                    sformat("%s %s: the stopped run's work is not finished, %s is kept",
                            what.c_str(), path.c_str(), journal.c_str()),
                    s);
        if (result.complete) result.problem = what + " " + s.message();
        result.complete = false;
        return false;
    }
    bool refuse(const std::string& problem) {
        log_text(run.log, problem + "\n");
        if (result.complete) result.problem = problem;
        result.complete = false;
        return false;
    }
};

// A directory as the system names it, without a final slash.
std::string host_dir(platform::FileSystem& fs, const std::string& dos_dir) {
    std::string h = platform::host_path(fs, dos_dir);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

// The directory part of a path and its last component, in slash form.
std::pair<std::string, std::string> split_path(const std::string& path) {
    std::string s = platform::slash_path(path);
    size_t slash = s.rfind('/');
    if (slash == std::string::npos) return {".", s};
    return {slash == 0 ? "/" : s.substr(0, slash), s.substr(slash + 1)};
}

bool in_directory(platform::FileSystem& fs, const std::string& path, const std::string& dir_host) {
    auto [dir, name] = split_path(path);
    return !name.empty() && name != "." && name != ".." && host_dir(fs, dir) == dir_host;
}

// The store an entry's line goes to, its ledger or its pending store: the defined election's,
// or for an election that the control file no longer defines, the file of that name in the work
// directory (a plain name only).
std::optional<std::string> entry_ledger(const Config& cfg, const JournalEntry& e) {
    const bool pending = e.kind == JournalKind::PENDING;
    if (const Election* election = find_election(e.election, cfg.elections))
        return pending ? pending_path(cfg, *election) : ledger_path(cfg, *election);
    if (e.election.empty() || e.election.size() > 8 ||
        e.election.find_first_of("/\\:") != std::string::npos || e.election[0] == '.')
        return std::nullopt;
    return cfg.work_dir.value_or("") + e.election + (pending ? ".PND" : ".VOT");
}

// Why an entry cannot be one this robot wrote, or none.
std::optional<std::string> not_ours(platform::FileSystem& fs, const Config& cfg,
                                    const JournalEntry& e) {
    const std::string netmail = host_dir(fs, cfg.netmail_dir.value_or(""));
    if (!cfg.netmail_dir || !in_directory(fs, e.message, netmail))
        return "names " + e.message + ", which is no message of this robot's netmail directory";
    if (e.kind == JournalKind::MOVE) {
        auto [dir, name] = split_path(e.temp);
        if (!platform::is_temp_name(name, 'm') ||
            !in_directory(fs, e.destination, host_dir(fs, dir + "/")) ||
            host_dir(fs, dir + "/").empty())
            return "names " + e.temp + ", which is no copy of this robot's beside " + e.destination;
        return std::nullopt;
    }
    if (!in_directory(fs, e.temp, netmail) ||
        !platform::is_temp_name(split_path(e.temp).second, 'r'))
        return "names " + e.temp + ", which is no reply file of this robot's";
    if (e.with_line() && !entry_ledger(cfg, e))
        return "names the election " + e.election + ", which has no ledger here";
    return std::nullopt;
}

// The request of an entry as it is now: gone (or another message under its name), open, or a
// failure to look.
struct Request {
    platform::Status failure;   // the look failed
    platform::FileStream file;  // open when the request is still there
    MsgHeader header;
    std::string head;
};
Request open_request(platform::FileSystem& fs, const JournalEntry& e) {
    Request r;
    platform::Status looked;
    platform::EntryKind kind = platform::entry_kind(fs, e.message, nullptr, &looked);
    if (!looked.ok()) {
        r.failure = looked;
        return r;
    }
    // Something other than a file at the name is not the request: it is not touched.
    if (kind != platform::EntryKind::REGULAR) return r;
    if (platform::Status s = r.file.open(fs, e.message, platform::OpenMode::UPDATE, false);
        !s.ok()) {
        if (!platform::name_missing(s)) r.failure = s;
        return r;
    }
    r.head.assign(MSG_HEADER_SIZE, '\0');
    const size_t got = r.file.read_at(0, r.head.data(), r.head.size());
    // A read that failed tells nothing of the message: it is not taken for another one.
    if (got != r.head.size() && !r.file.status().ok()) {
        r.failure = r.file.status().about(e.message);
        (void)r.file.close();
        return r;
    }
    if (got != r.head.size() || header_identity(r.head) != e.identity) {
        (void)r.file.close();  // another message under its name: not touched
        return r;
    }
    r.header = decode_header(reinterpret_cast<const uint8_t*>(r.head.data()));
    return r;
}

// Forces a line found whole in a ledger or a pending store: the stopped run may have been
// stopped before it forced the line, or the name of the file it created for it, and the reply
// that speaks of the line is named only once both are on the disk.
platform::Status force_line(platform::FileSystem& fs, platform::FileStream& f,
                            const std::string& path) {
    if (platform::Status s = f.sync(); !s.ok()) return s;
    const size_t sep = path.find_last_of("/\\");
    return platform::sync_directory(fs, sep == std::string::npos ? "." : path.substr(0, sep + 1));
}

enum class Recorded { YES, NO, FAILED };

// Whether a line that the journal puts at `offset` of `path` is whole there (`whole` is shown
// the `length` bytes at the offset), forced to disk then; a piece of it at the file's end (the
// run was stopped in the middle of writing it: `piece` tells) is cut off. `failure` tells why
// it is not known.
template <typename Whole, typename Piece>
Recorded line_recorded(platform::FileSystem& fs, const std::string& path, long offset, long length,
                       Whole whole, Piece piece, platform::Status& failure) {
    platform::FileStream f;
    if (platform::Status s = f.open(fs, path, platform::OpenMode::UPDATE, false); !s.ok()) {
        failure = s;
        return platform::name_missing(s) ? Recorded::NO : Recorded::FAILED;
    }
    long size = f.size();
    if (size < 0) {
        failure = platform::cut_short(path);
        return Recorded::FAILED;
    }
    if (size <= offset || length <= 0) return Recorded::NO;
    std::string have(static_cast<size_t>(std::min(size - offset, length)), '\0');
    if (f.read_at(offset, have.data(), have.size()) != have.size()) {
        failure = platform::cut_short(path);
        return Recorded::FAILED;
    }
    if (static_cast<long>(have.size()) == length && whole(have)) {
        failure = force_line(fs, f, path);
        return failure.ok() ? Recorded::YES : Recorded::FAILED;
    }
    if (size - offset < length && piece(have)) {
        failure = f.truncate(offset);
        if (!failure.ok()) return Recorded::FAILED;
    }
    return Recorded::NO;
}

// A ballot's line in its ledger: the entry holds the line itself.
Recorded ballot_recorded(platform::FileSystem& fs, const JournalEntry& e, const std::string& ledger,
                         platform::Status& failure) {
    const std::string want = e.line + LEDGER_LINE_END;
    return line_recorded(
        fs, ledger, e.offset, static_cast<long>(want.size()),
        [&](const std::string& have) { return have == want; },
        [&](const std::string& have) { return want.compare(0, have.size(), have) == 0; }, failure);
}

// A line of a pending store, which the entry names by its length and check value (the line
// holds a code): a piece at the store's end that holds no line end is what a stop in the middle
// of the write left of the line.
Recorded pending_recorded(platform::FileSystem& fs, const JournalEntry& e, const std::string& store,
                          platform::Status& failure) {
    return line_recorded(
        fs, store, e.offset, e.length,
        [&](const std::string& have) { return store_line_check(have) == e.check; },
        [](const std::string& have) { return have.find('\n') == std::string::npos; }, failure);
}

// Writes a ballot that the stopped run took, and did not get into the ledger, where the journal
// says it goes, forced to disk with the ledger's name: YES once it is there. Only when the
// ledger ends there (a piece of the line has been cut off already) is it the ledger the stopped
// run decided by; anything else means that someone changed the ledger since, and the ballot is
// judged again (NO, logged). An election the control file no longer defines, or whose results
// were posted meanwhile (by a -r run while the journal waited), is judged again too.
Recorded write_decided_ballot(Recovery& rec, const JournalEntry& e, platform::Status& failure) {
    platform::FileSystem& fs = rec.run.env.fs;
    const Election* election = find_election(e.election, rec.run.config.elections);
    auto judged_again = [&](const char* why) {
        log_text(rec.run.log, sformat("%s : the ballot of %s is judged again: %s\n",
                                      e.election.c_str(), e.message.c_str(), why));
        return Recorded::NO;
    };
    if (!election) return judged_again("the election is no longer defined");
    // Results counted without it are out: counted now, it would be in the ledger and in no
    // report.
    const std::string marker = posted_marker_path(rec.run.config, *election);
    platform::Status looked_marker;
    if (platform::entry_kind(fs, marker, nullptr, &looked_marker) != platform::EntryKind::NONE)
        return judged_again("the results of the election are posted");
    if (!looked_marker.ok()) {
        failure = looked_marker;
        return Recorded::FAILED;
    }
    if (e.line.empty() || e.line.find_first_of("\r\n") != std::string::npos)
        return judged_again("the journal holds no ledger line for it");
    Ledger ledger = ledger_of(rec.run.config, *election);
    platform::Status looked;
    const platform::EntryKind kind = platform::entry_kind(fs, ledger.path, nullptr, &looked);
    if (!looked.ok()) {
        failure = looked;
        return Recorded::FAILED;
    }
    // A ledger that is not there yet is created only where the stopped run would have created
    // it: for the first line.
    if (kind == platform::EntryKind::NONE && e.offset != 0)
        return judged_again(sformat("%s is gone", ledger.path.c_str()).c_str());
    platform::Result<LedgerWriter*> opened = open_ledger(fs, ledger);
    if (!opened.ok()) {
        failure = opened.status;
        return Recorded::FAILED;
    }
    if (store_end(ledger.writer) != e.offset) {
        return judged_again(
            sformat("%s was changed since the stopped run took it", ledger.path.c_str()).c_str());
    }
    failure = write_ballot_lines(fs, ledger, e.line + "\n");
    // The name of a new ledger must be on the disk too before the receipt goes.
    if (failure.ok() && ledger.writer && ledger.writer->new_file)
        failure = platform::sync_directory(fs, ledger.dir);
    if (!failure.ok()) return Recorded::FAILED;
    log_text(rec.run.log,
             sformat("%s : the ballot of %s, taken by the stopped run, is written to %s\n",
                     e.election.c_str(), e.message.c_str(), ledger.path.c_str()));
    return Recorded::YES;
}

bool same_bytes(platform::FileSystem& fs, const std::string& a, const std::string& b) {
    platform::FileStream fa, fb;
    if (!fa.open(fs, a, platform::OpenMode::READ, false).ok() ||
        !fb.open(fs, b, platform::OpenMode::READ, false).ok())
        return false;
    return fa.size() == fb.size() && fa.read_rest() == fb.read_rest();
}

// The temporary file an entry names, when it is there; false when it could not be looked at.
bool temp_there(Recovery& rec, const std::string& temp, bool& there) {
    platform::Status looked;
    there = platform::entry_kind(rec.run.env.fs, temp, nullptr, &looked) ==
            platform::EntryKind::REGULAR;
    return looked.ok() || rec.fail("can't look at", temp, looked);
}

bool remove_temp(Recovery& rec, const std::string& temp) {
    platform::Status s = platform::remove_file(rec.run.env.fs, temp);
    return s.ok() || platform::name_missing(s) || rec.fail("can't remove", temp, s);
}

// What lies under the message name an entry gives its reply.
enum class AtName { WHOLE, BROKEN, OTHER };

// Looks at the name: this robot's whole reply to the request's sender; a reply of the robot's
// cut short; anything else, or nothing. A reply's contents are forced to disk before it takes
// its name, so an empty file there is another program's message that is not written yet. What
// could not be looked at or read is none of these: `failure` says why, and nothing is decided.
// What a reply's file holds; nothing (and no failure) when it is not there.
platform::Result<std::string> reply_bytes(platform::FileSystem& fs, const std::string& path) {
    platform::Result<std::string> read = platform::read_whole_file(fs, path);
    if (platform::name_missing(read.status)) read.status = platform::Status{};
    return read;
}

AtName look_at_name(platform::FileSystem& fs, const JournalEntry& e, const Request& request,
                    platform::Status& failure) {
    if (e.name.empty()) return AtName::OTHER;
    if (platform::entry_kind(fs, e.name, nullptr, &failure) != platform::EntryKind::REGULAR)
        return AtName::OTHER;
    // Gone since it was looked at: nothing there.
    platform::Result<std::string> read = reply_bytes(fs, e.name);
    failure = read.status;
    if (!read.ok()) return AtName::OTHER;
    const std::string& bytes = read.value;
    const std::string to =
        header_text(request.header.fromUserName, sizeof request.header.fromUserName);
    if (whole_reply_to(bytes, to)) return AtName::WHOLE;
    if (bytes.size() < MSG_HEADER_SIZE) return AtName::OTHER;
    MsgHeader h = decode_header(reinterpret_cast<const uint8_t*>(bytes.data()));
    const bool ours = header_text(h.fromUserName, sizeof h.fromUserName) ==
                          sformat("%s v%s", PROGRAM_NAME, PROGRAM_VERSION) &&
                      header_text(h.toUserName, sizeof h.toUserName) == to;
    return ours ? AtName::BROKEN : AtName::OTHER;
}

// A reply written whole under its temporary name (a power failure may have taken what was
// written to it). A file that could not be read tells nothing: the failure.
platform::Result<bool> whole_temp(platform::FileSystem& fs, const std::string& temp,
                                  const Request& request) {
    platform::Result<std::string> read = reply_bytes(fs, temp);
    if (!read.ok()) return {false, read.status};
    return {whole_reply_to(read.value, header_text(request.header.fromUserName,
                                                   sizeof request.header.fromUserName)),
            {}};
}

// Completes one reply or receipt entry, the last one of its request.
//
// After a stop the files are as the stopped run left them: a reply whose temporary file is gone
// has its name. After a power failure they are as the kernel had written them out, which need
// not be in the order they were made: a temporary file may be gone because its name never
// reached the disk, and a reply under its message name may have lost its contents. So the
// entry's message name is looked at: the request is answered when its whole reply is there, or
// when a receipt's whole temporary file can be given its name; otherwise it is unmarked and the
// scan answers it afresh (a voter whose ballot was recorded then hears that it was).
bool complete_reply(Recovery& rec, const JournalEntry& e, bool move_noted, ReplyJournal& j) {
    RunContext& run = rec.run;
    platform::FileSystem& fs = run.env.fs;
    const Config& cfg = run.config;
    const Election* election = e.ballot() ? find_election(e.election, cfg.elections) : nullptr;
    Request request = open_request(fs, e);
    if (!request.failure.ok()) return rec.fail("can't open", e.message, request.failure);
    const bool present = request.file.is_open();
    const bool marked = present && (request.header.Attribute & ATTR_RECD);
    bool temp = false;
    if (!temp_there(rec, e.temp, temp)) return false;
    platform::Status looked;
    const AtName at_name = present ? look_at_name(fs, e, request, looked) : AtName::OTHER;
    if (!looked.ok()) return rec.fail("can't look at", e.name, looked);
    // The reply's file is created before its request is marked and written whole before the
    // mark: a receipt is due once its line is in the ledger (written after the mark), a reply
    // that speaks of a pending store's line once that line is whole; any other reply still
    // there is written afresh. An entry of an earlier layout names no message name: a reply
    // whose file is gone while its request is marked has its name.
    bool answered = e.name.empty() ? marked && !temp : !temp && at_name == AtName::WHOLE;
    // The request is marked, so its entry was forced to disk and the stopped run had judged the
    // whole batch: what it decided stands, as if it had not been stopped, and is completed (a
    // ballot taken at 23:59 is not "too late" because the run that took it was killed). Nobody
    // has seen any of it yet, since no reply of a batch is named before the batch's lines are
    // forced. A request that is not marked was not decided for anyone to see: the stopped run
    // had not yet forced its mark, or a power failure took it, and the scan judging it again is
    // right. Entries of an earlier layout are completed as their version did.
    bool decided =
        marked && !rec.judged_again && !e.name.empty() && temp && at_name != AtName::WHOLE;
    if (decided) {
        platform::Result<bool> whole = whole_temp(fs, e.temp, request);
        if (!whole.ok()) return rec.fail("can't read", e.temp, whole.status);
        decided = whole.value;
    }
    bool name_temp = false;
    if (e.with_line()) {
        platform::Status failure;
        const std::string ledger = *entry_ledger(cfg, e);
        Recorded r = e.ballot() ? ballot_recorded(fs, e, ledger, failure)
                                : pending_recorded(fs, e, ledger, failure);
        if (r == Recorded::FAILED) return rec.fail("can't read", ledger, failure);
        // A pending store's line is named in the journal by its check value only (it holds a
        // code), so it cannot be written here: that request is judged again.
        if (r == Recorded::NO && decided && e.ballot()) {
            r = write_decided_ballot(rec, e, failure);
            if (r == Recorded::FAILED) return rec.fail("can't write", ledger, failure);
        }
        // A receipt goes out only for a ballot in the ledger; one whose temporary file is whole
        // is given its name.
        if (r == Recorded::YES && temp && !e.name.empty()) {
            platform::Result<bool> whole = whole_temp(fs, e.temp, request);
            if (!whole.ok()) return rec.fail("can't read", e.temp, whole.status);
            name_temp = whole.value;
        } else {
            name_temp = r == Recorded::YES && temp;
        }
        answered = r == Recorded::YES && (answered || name_temp);
    } else if (decided) {
        name_temp = answered = true;
    }
    if (!answered) {
        if (e.with_line()) rec.judged_again = true;
        // Unmarked before the reply goes, so that a stop in between leaves a reply to remove
        // and never a marked request without one.
        if (marked) {
            MsgHeader h = request.header;
            h.Attribute = e.received_as;
            if (platform::Status s = write_header_back(request.file, h); !s.ok())
                return rec.fail("can't take the received mark off", e.message, s);
            log_text(run.log, sformat("%s not answered by the stopped run, left for this one\n",
                                      e.message.c_str()));
        }
        // A reply of the robot's cut short under the message name (by a disk that lost what it
        // was told to keep) goes too.
        if (at_name == AtName::BROKEN) {
            platform::Status s = platform::remove_file(fs, e.name);
            if (!s.ok() && !platform::name_missing(s)) return rec.fail("can't remove", e.name, s);
        }
        return !temp || remove_temp(rec, e.temp);
    }
    if (name_temp) {
        if (at_name == AtName::BROKEN) {
            platform::Status s = platform::remove_file(fs, e.name);
            if (!s.ok() && !platform::name_missing(s)) return rec.fail("can't remove", e.name, s);
        }
        PreparedReply r;
        r.temp = e.temp;
        const std::string dir = cfg.netmail_dir.value_or("");
        // What was read of it may not be on the disk yet (after a stop, not a power failure).
        if (platform::Status s = platform::sync_file_system(fs, dir); !s.ok())
            return rec.fail("can't force to disk", e.temp, s);
        // Another name than the entry's is noted in the journal before the reply takes it, so
        // that a run after this one knows where to look.
        auto note = [&](const std::string& name) {
            JournalEntry named = e;
            named.name = name;
            platform::Status s = journal_add(run, j, named);
            return s.ok() ? journal_force(run, j) : s;
        };
        if (!e.name.empty() && !platform::exists(fs, platform::host_path(fs, e.name))) {
            r.path = e.name;
        } else {
            std::string name = next_free_message_name(fs, run.state.netmail_last, dir);
            if (name.empty())
                return rec.fail("no message name left for", e.temp, platform::no_free_name(dir));
            r.path = dir + name;
            if (platform::Status s = note(r.path); !s.ok())
                return rec.fail("can't note the name of", e.temp, s);
        }
        if (platform::Status s = publish_reply(run, r, false, note); !s.ok())
            return rec.fail("can't name", e.temp, s);
        ++rec.result.named;
        log_text(run.log, sformat("%s answered, the reply the stopped run wrote given its name\n",
                                  e.message.c_str()));
    } else if (temp) {
        // Answered: a temporary file of an earlier try is left over.
        if (!remove_temp(rec, e.temp)) return false;
    }
    if (present && !marked) {
        // The reply reached its name and the mark did not: marked now, so that the scan does
        // not answer it a second time.
        MsgHeader h = request.header;
        h.Attribute |= ATTR_RECD;
        auto bytes = encode_header(h);
        platform::Status s = request.file.write_at(0, bytes.data(), bytes.size());
        if (s.ok()) s = request.file.flush();
        if (!s.ok()) return rec.fail("can't mark", e.message, s);
    }
    // An answered request that is still here was not disposed of yet (a copy to another file
    // system has its own entry, which finishes it).
    if (present && !move_noted) {
        (void)request.file.close();
        rec.answered.push_back({e.message, election});
    }
    return true;
}

// Completes a move to another file system: the copy that got its name keeps it and the
// original goes; a copy that did not is removed, and the message moved afresh.
bool complete_move(Recovery& rec, const JournalEntry& e, const Election* election) {
    RunContext& run = rec.run;
    platform::FileSystem& fs = run.env.fs;
    Request request = open_request(fs, e);
    if (!request.failure.ok()) return rec.fail("can't open", e.message, request.failure);
    platform::Status looked;
    platform::EntryKind dst = platform::entry_kind(fs, e.destination, nullptr, &looked);
    if (!looked.ok()) return rec.fail("can't look at", e.destination, looked);
    bool temp = false;
    if (!temp_there(rec, e.temp, temp)) return false;
    if (request.file.is_open() && dst == platform::EntryKind::REGULAR &&
        same_bytes(fs, e.message, e.destination)) {
        (void)request.file.close();  // only read
        if (platform::Status s = platform::remove_file(fs, e.message);
            !s.ok() && !platform::name_missing(s))
            return rec.fail("can't remove", e.message, s);
        log_text(run.log, sformat("%s moved to %s by the stopped run, the original removed\n",
                                  e.message.c_str(), e.destination.c_str()));
        return !temp || remove_temp(rec, e.temp);
    }
    if (temp && !remove_temp(rec, e.temp)) return false;
    if (request.file.is_open() && (request.header.Attribute & ATTR_RECD)) {
        (void)request.file.close();  // only read
        rec.answered.push_back({e.message, election});
    }
    return true;
}

// Reads the journal whole; none when it could not be read (logged).
std::optional<std::string> read_whole(Recovery& rec, const std::string& path) {
    platform::FileStream in;
    if (platform::Status s = in.open(rec.run.env.fs, path, platform::OpenMode::READ, false);
        !s.ok()) {
        rec.fail("can't open", path, s);
        return std::nullopt;
    }
    long size = in.size();
    std::string text;
    char buf[65536];
    for (size_t n; (n = in.read_at(static_cast<long>(text.size()), buf, sizeof buf)) > 0;)
        text.append(buf, n);
    if (size < 0 || static_cast<long>(text.size()) != size) {
        rec.fail("can't read", path, platform::cut_short(path));
        return std::nullopt;
    }
    return text;
}

// Puts the entries back in place of the journal in this version's layout, forced to disk, and
// keeps it open: the moves that the completion makes are noted after them.
bool adopt(Recovery& rec, const std::vector<JournalEntry>& entries, ReplyJournal& j) {
    platform::Env& env = rec.run.env;
    std::string text = std::string(JOURNAL_HEADER) + "\n";
    for (const JournalEntry& e : entries) text += journal_line(e);
    std::string temp;
    const std::string work = rec.run.config.work_dir.value_or("");
    platform::Status s = platform::create_temp_file(env, work, 'j', j.file, temp, false);
    if (s.ok()) s = j.file.write_at(0, text.data(), text.size());
    if (s.ok()) s = j.file.sync();
    if (s.ok()) s = platform::replace_by(env.fs, temp, rec.journal);
    if (s.ok()) s = platform::sync_directory(env.fs, work);
    if (!s.ok()) {
        if (j.file.is_open()) {
            (void)j.file.close();                       // not the journal
            (void)platform::remove_file(env.fs, temp);  // a name no search matches
        }
        return rec.fail("can't rewrite", rec.journal, s);
    }
    j.size = j.forced = static_cast<long>(text.size());
    j.name_forced = true;
    return true;
}

// Why a journal's text is not one this robot can finish, or none.
std::optional<std::string> judge_journal(platform::FileSystem& fs, const Config& cfg,
                                         const std::string& path, const JournalText& read) {
    if (!read.problem.empty())
        return sformat("%s %s (line %d)", path.c_str(), read.problem.c_str(), read.bad_line);
    for (size_t i = 0; i < read.entries.size(); ++i) {
        if (std::optional<std::string> why = not_ours(fs, cfg, read.entries[i]))
            return sformat("%s: entry %zu %s", path.c_str(), i + 1, why->c_str());
    }
    return std::nullopt;
}

// Completes every entry, the replies first, then the moves; what the last entry of a request
// says is what is done for it.
void complete_entries(Recovery& rec, const std::vector<JournalEntry>& entries, ReplyJournal& j) {
    const Config& cfg = rec.run.config;
    // Only the last entry of a request tells what became of it (a request left for later and
    // answered again in the same run has two); the earlier ones only lose their files.
    std::map<std::string, size_t> last_reply, last_move;
    for (size_t i = 0; i < entries.size(); ++i)
        (entries[i].kind == JournalKind::MOVE ? last_move : last_reply)[entries[i].message] = i;
    for (size_t i = 0; i < entries.size() && rec.result.complete; ++i) {
        const JournalEntry& e = entries[i];
        if (e.kind == JournalKind::MOVE) continue;
        bool temp = false;
        if (last_reply[e.message] != i) {
            // An entry that only gave the last one's reply another name keeps its file for it.
            if (entries[last_reply[e.message]].temp == e.temp) continue;
            if (temp_there(rec, e.temp, temp) && temp) remove_temp(rec, e.temp);
            continue;
        }
        complete_reply(rec, e, last_move.count(e.message) > 0, j);
    }
    for (size_t i = 0; i < entries.size() && rec.result.complete; ++i) {
        const JournalEntry& e = entries[i];
        if (e.kind != JournalKind::MOVE) continue;
        bool temp = false;
        if (last_move[e.message] != i) {
            if (temp_there(rec, e.temp, temp) && temp) remove_temp(rec, e.temp);
            continue;
        }
        const Election* election = nullptr;
        if (auto it = last_reply.find(e.message); it != last_reply.end())
            election = entries[it->second].ballot()
                           ? find_election(entries[it->second].election, cfg.elections)
                           : nullptr;
        complete_move(rec, e, election);
    }
}

}  // namespace

std::optional<std::string> journal_problem(platform::FileSystem& fs, const Config& cfg) {
    const std::string path = journal_path(cfg.work_dir.value_or(""));
    platform::Status looked;
    switch (platform::entry_kind(fs, path, nullptr, &looked)) {
        case platform::EntryKind::NONE:
            if (looked.ok()) return std::nullopt;
            return "can't look at " + looked.message();
        case platform::EntryKind::DIRECTORY:
            return path + " is a directory, not a journal";
        case platform::EntryKind::OTHER:
            return std::nullopt;  // a link or a FIFO: the run removes the name
        case platform::EntryKind::REGULAR:
            break;
    }
    platform::FileStream in;
    if (platform::Status s = in.open(fs, path, platform::OpenMode::READ, false); !s.ok())
        return "can't read " + s.message();
    return judge_journal(fs, cfg, path, read_journal_text(in.read_rest()));
}

JournalRecovery complete_journal(RunContext& run) {
    platform::FileSystem& fs = run.env.fs;
    Recovery rec(run, journal_path(run.config.work_dir.value_or("")));
    const std::string& path = rec.journal;
    platform::Status looked;
    switch (platform::entry_kind(fs, path, nullptr, &looked)) {
        case platform::EntryKind::NONE:
            if (!looked.ok()) rec.fail("can't look at", path, looked);
            return rec.result;
        case platform::EntryKind::REGULAR:
            break;
        case platform::EntryKind::DIRECTORY:
            // Not the robot's to remove; no journal can be made there either.
            rec.refuse(path +
                       " is a directory, not a journal: no request is answered until it "
                       "is removed");
            return rec.result;
        case platform::EntryKind::OTHER:
            // A link or a FIFO: the name itself goes, nothing it leads to is touched.
            if (platform::Status s = platform::remove_file(fs, path); !s.ok()) {
                rec.fail("can't remove", path, s);
                return rec.result;
            }
            log_text(run.log, sformat("%s is not a regular file, it is removed\n", path.c_str()));
            return rec.result;
    }
    std::optional<std::string> text = read_whole(rec, path);
    if (!text) return rec.result;
    JournalText read = read_journal_text(*text);
    if (std::optional<std::string> why = judge_journal(fs, run.config, path, read)) {
        rec.refuse(*why + ": no request is answered until it is dealt with");
        return rec.result;
    }
    if (read.cut_lines > 0)
        log_text(run.log,
                 sformat("%s: the last %d lines were cut short, as a power failure leaves them; "
                         "their requests had not been marked\n",
                         path.c_str(), read.cut_lines));

    ReplyJournal j;
    if (!read.entries.empty() && !adopt(rec, read.entries, j)) return rec.result;
    complete_entries(rec, read.entries, j);
    if (!rec.result.complete) return rec.result;
    // Every entry is done: what the recovery wrote is forced to disk before the answered
    // requests are moved or deleted and the journal goes, as at the end of a scan.
    const bool adopted = j.file.is_open();
    settle_scan(run, j, rec.answered);
    if (j.kept) {
        rec.result.complete = false;
        rec.result.problem = "can't force what the recovery wrote to disk";
        return rec.result;
    }
    if (adopted) return rec.result;  // removed with the journal it became
    if (platform::Status s = platform::remove_file(fs, path);
        !s.ok() && !platform::name_missing(s)) {
        // Every entry is done: a later run finds them done again, and this run's own journal
        // takes the name.
        log_failure(run.log, sformat("can't remove %s", path.c_str()), s.about(path));
    }
    return rec.result;
}

}  // namespace urnkeep

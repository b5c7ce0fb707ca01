#include "ballot/request_file.h"

#include "log/log.h"
#include "msgbase/dispose.h"
#include "platform/file_ops.h"
#include "platform/format.h"

namespace urnkeep {

platform::Status write_header_back(platform::FileStream& f, const MsgHeader& h) {
    auto bytes = encode_header(h);
    platform::Status s = f.write_at(0, bytes.data(), bytes.size());
    if (s.ok()) s = f.flush();
    platform::Status closed = f.close();
    return s.ok() ? closed : s;
}

RequestOutcome leave_for_later(RunContext& run, const std::string& path, MsgHeader h,
                               uint16_t attribute) {
    h.Attribute = attribute;
    // Opened again: the handle the message was read with may be closed by now.
    platform::FileStream f;
    platform::Status s = f.open(run.env.fs, path, platform::OpenMode::UPDATE, false);
    if (s.ok()) s = write_header_back(f, h);
    if (!s.ok()) {
        log_failure(run.log,
                    sformat("can't take the received mark off %s, the next scan takes it off",
                            path.c_str()),
                    s);
        return RequestOutcome::HANDLED;
    }
    log_text(run.log, sformat("%s not answered, left for a later run\n", path.c_str()));
    return RequestOutcome::LEFT_FOR_LATER;
}

void dispose_answered(RunContext& run, const std::string& path, const Election* ballot_for,
                      ReplyJournal* journal) {
    // A copy to another file system is noted in the journal, forced, before it is made.
    CopyNote note;
    bool copied = false;
    if (journal) {
        note = [&run, journal, &copied](const std::string& src, const std::string& head,
                                        const std::string& temp, const std::string& dst) {
            copied = true;
            JournalEntry e;
            e.kind = JournalKind::MOVE;
            e.message = src;
            e.identity = header_identity(head);
            e.temp = temp;
            e.destination = dst;
            platform::Status s = journal_add(run, *journal, e);
            return s.ok() ? journal_force(run, *journal) : s;
        };
    }
    // A ballot moved into its election's own directory is done with: the general disposal
    // would only skip a number of the general move directory. One that did not get there goes
    // through the general disposal like every handled message.
    if (!(ballot_for && ballot_for->move_dir &&
          move_to_directory(run, path, *ballot_for->move_dir,
                            run.state.election_move_last[ballot_for->name], platform::rename_file,
                            note)))
        dispose_message(run, path, note);
    // A copy made while its original could not be removed after it: the journal that notes the
    // copy stays, and the next scan removes the original, so that the message is not left in
    // both places for good.
    platform::Status looked;
    if (copied &&
        (platform::entry_kind(run.env.fs, path, nullptr, &looked) != platform::EntryKind::NONE ||
         !looked.ok()))
        journal->kept = true;
}

}  // namespace urnkeep

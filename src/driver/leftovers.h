// What stopped runs leave behind under names of the robot's own making, with nothing that
// refers to them: removed by the next run, which holds the run lock, so that no other run can
// be writing them. A reply under its temporary name and the copy of a moved message are not
// among them: the journal names those, and its recovery finishes them; nor is a packet that a
// posted marker lists, which the next run names.
#pragma once

#include "msgbase/run_state.h"

namespace urnkeep {

// In the work directory (one robot's own), the temporary files of reports, serial files, posted
// markers, the owner file and journals; in the inbound directory, a temporary packet that is no
// whole packet (no marker lists such a file) or a whole one of this robot's that no marker of
// its elections lists; with `netmail`, in the netmail directory the temporary files of scan
// stamps. Each removal is logged.
void remove_leftovers(RunContext& run, bool netmail);

// In the netmail directory, once the scan's recovery has finished the journal it found: a
// reply under its temporary name that is not whole (what a power failure left of it, whichever
// robot's: a recovery that found it would remove it), or one of this robot's own that no
// journal names any more.
void remove_stale_replies(RunContext& run);

}  // namespace urnkeep

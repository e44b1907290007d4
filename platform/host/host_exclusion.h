// The conversions' mutual exclusion in a directory: a conversion through temporary names holds
// it from the making of its copy ("@!QUIB00.TMP") to its last step, so that one run's unfinished
// copy is never another's leftover and the temporary names are one run's at a time.
//
// Where the host can (POSIX), the lock is the copy's own: the copy is made without a name, open
// to its owner alone, locked, and only then named, so it appears locked; no other user can open
// it, so no other user can lock it, and a reading run or a rewrite in place never takes it. A run
// that finds the name taken waits while the file under it is locked and is a private file of its
// own user (another conversion under way, a stopped one included); for a locked file that is not
// (a copy given its rights in its run's last steps, or another user's file) it waits at most
// WAIT_FOR_OTHERS_MS, then stops the conversion of that file; a file of the name that nobody
// holds is a leftover, removed and made afresh. Elsewhere (Windows) the lock is the directory's,
// taken as the copy is made. A run that waits says so once, after about a second.
#pragma once

#include <functional>
#include <string>

#include "platform/host/host_files.h"

namespace host {

// Makes the conversion's copy `name` in the selected directory, held open as `directory`: a new
// file, open to its owner alone, as `file`, with the exclusion held (Selection::locked) where the
// host and the file system have a lock. Where they have none the copy is made with the checks
// alone, and a name taken is Fault::exists. `source` is the file copied, open for reading (0:
// none): where the copy is locked, it is locked too, so that its old data, renamed to
// "@!QUIB01.TMP" until the conversion's last step, shows the next conversion that it is still
// this one's, when the copy has already taken the file's name.
Error create_conversion_copy(Native directory, const std::string& name, Native source,
                             Native& file);

// How long a run waits for a lock before it says that it waits.
constexpr int WAIT_BEFORE_TELLING_MS = 1000;

// How long a conversion waits for a copy that is locked but no longer private (given its
// rights, in its run's last steps, or a file of another user's program) before it gives up.
constexpr int WAIT_FOR_OTHERS_MS = 10000;

// Takes a lock through `take` (which asks without waiting when given false, and answers
// Fault::busy while another holds it), saying "quib: waiting for another quib in DIRECTORY" once
// when it is not had within WAIT_BEFORE_TELLING_MS. With `limit_ms` not 0, Fault::busy once it
// is not had within that time.
Error wait_for_lock(const std::string& directory, const std::function<Error(bool wait)>& take,
                    int limit_ms = 0);

} // namespace host

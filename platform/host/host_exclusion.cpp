#include "platform/host/host_exclusion.h"

#include <chrono>
#include <thread>

#include "platform/host/host_console.h"
#include "platform/names.h"

namespace host {

namespace {

bool removable_leftover(const FileInfo& info) {
    return info.plain && !info.read_only && info.links == 1;
}

// The directory as a message names it: the prefix the user typed, without its last separator,
// or "." for the current one.
std::string shown_directory() {
    const std::string& prefix = file_layer().selection.prefix;
    if (prefix.empty()) {
        return ".";
    }
    if (prefix.size() > 1 && is_path_separator(prefix.back()) &&
        !(HAS_DRIVE_LETTERS && prefix.size() == 3 && prefix[1] == ':')) {
        return prefix.substr(0, prefix.size() - 1);
    }
    return prefix;
}

// The copy made without a name, locked, then named. Fault::unsupported where the file system
// makes no file without a name.
Error create_unnamed_copy(Native directory, const std::string& name, Native& file) {
    const Syscalls& calls = syscalls();
    Selection& selection = file_layer().selection;
    if (calls.create_unnamed == nullptr || calls.name_unnamed == nullptr) {
        return Error{Fault::unsupported, 0, nullptr};
    }
    if (const Error error = calls.create_unnamed(directory, file)) {
        return error;
    }
    // Nobody else can reach a file without a name: the lock is had at once, or not at all.
    Native lock = 0;
    const bool locked = !calls.lock_file(file, false, lock);
    if (const Error error = calls.name_unnamed(file, directory, name)) {
        if (locked) {
            calls.unlock_file(lock);
        }
        calls.close_file(file);
        return error;
    }
    selection.locked = locked;
    selection.locked_copy = locked;
    selection.lock = lock;
    return Error{};
}

// The copy made under its name, then locked: a run that took the new file for a leftover before
// the lock may have removed it since, so the name must still be this file's once it is locked.
Error create_named_copy(Native directory, const std::string& name, Native& file) {
    const Syscalls& calls = syscalls();
    Selection& selection = file_layer().selection;
    if (const Error error = calls.create_file(directory, name, true, file)) {
        return error;
    }
    Native lock = 0;
    if (calls.lock_file(file, true, lock)) {
        // No lock on this file system: the checks alone.
        return Error{};
    }
    FileInfo mine;
    FileInfo named;
    const Error looked = calls.status_of(file, mine);
    const Error found = looked ? looked : calls.status_at(directory, name, named);
    if (looked || found || named.identity != mine.identity) {
        calls.unlock_file(lock);
        calls.close_file(file);
        return looked ? looked : Error{Fault::exists, 0, nullptr};
    }
    selection.locked = true;
    selection.locked_copy = true;
    selection.lock = lock;
    return Error{};
}

// The name is taken: waits for the conversion under way that holds it, or removes a leftover
// that nobody holds. Success: the name may be free now, try again. Fault::exists where the file
// under it is neither (a file this run may not open or lock, one that is not a plain file with
// one name, one held by another user's program).
Error clear_the_way(Native directory, const std::string& name) {
    const Syscalls& calls = syscalls();
    Native other = 0;
    FileInfo info;
    if (const Error error = calls.open_file(directory, name, false, other, info)) {
        return error.fault == Fault::missing ? Error{} : Error{Fault::exists, 0, nullptr};
    }
    Native lock = 0;
    Error error = calls.lock_file(other, false, lock);
    if (error.fault == Fault::busy) {
        const int limit = calls.own_and_private(info) ? 0 : WAIT_FOR_OTHERS_MS;
        error = wait_for_lock(
            shown_directory(), [&](bool wait) { return calls.lock_file(other, wait, lock); },
            limit);
        file_layer().selection.waited = true;
        if (!error) {
            // Its run is over: what bears the name now is seen afresh.
            calls.unlock_file(lock);
            calls.close_file(other);
            return Error{};
        }
    }
    if (error) {
        calls.close_file(other);
        if (error.fault == Fault::busy) {
            return Error{Fault::exists, 0, "held by a program of another user"};
        }
        return Error{Fault::exists, 0, nullptr};
    }
    // Nobody holds it: a run's leftover, removed while it is locked (no run can take it in
    // between) and only where the name still holds what was locked.
    FileInfo now;
    Error removed = calls.status_at(directory, name, now);
    if (!removed && now.identity == info.identity) {
        removed = calls.remove(directory, name, removable_leftover);
        if (removed.fault == Fault::refused) {
            removed = Error{Fault::exists, 0, nullptr};
        }
    } else if (removed.fault == Fault::missing) {
        removed = Error{};
    }
    calls.unlock_file(lock);
    calls.close_file(other);
    return removed;
}

// The conversion before this one gives up the copy's name as its copy takes the file's, and
// deletes its old data, "@!QUIB01.TMP", only after that, holding it locked until then: a locked
// one is waited out (a stopped run there, at most WAIT_FOR_OTHERS_MS). One that nobody holds is
// a leftover, which the rename to the name refuses.
// A name that holds no plain file (a link, a directory) is left to the rename too; a look that
// fails is this conversion's failure.
Error await_old_data_gone(Native directory) {
    const Syscalls& calls = syscalls();
    Native other = 0;
    FileInfo info;
    if (const Error error = calls.open_file(directory, names::OLD_COPY_NAME, false, other, info)) {
        return error.fault == Fault::missing || !error.text.empty() ? Error{} : error;
    }
    Native lock = 0;
    const Error error = wait_for_lock(
        shown_directory(), [&](bool wait) { return calls.lock_file(other, wait, lock); },
        WAIT_FOR_OTHERS_MS);
    if (!error) {
        calls.unlock_file(lock);
    }
    calls.close_file(other);
    return Error{};
}

// Where conversions lock their directory (Windows): the lock first, then the copy; a leftover
// plain file with one name is removed under it and the name made afresh, never reused (others
// could still hold it open).
Error create_copy_under_directory_lock(Native directory, const std::string& name, Native& file) {
    const Syscalls& calls = syscalls();
    Selection& selection = file_layer().selection;
    if (!selection.locked && calls.lock_directory != nullptr) {
        const Error error = wait_for_lock(shown_directory(), [&](bool wait) {
            const Error taken = calls.lock_directory(
                selection.directory, selection.directory_identity, wait, selection.lock);
            selection.waited = selection.waited || wait || taken.fault == Fault::busy;
            return taken;
        });
        // Where the file system refuses the lock the conversion goes on with its checks alone.
        selection.locked = !error;
        selection.locked_copy = false;
    }
    Error error = calls.create_file(directory, name, true, file);
    if (error.fault == Fault::exists && selection.locked) {
        error = calls.remove(directory, name, removable_leftover);
        if (error.fault == Fault::refused) {
            error = Error{Fault::exists, 0, nullptr};
        }
        if (!error) {
            error = calls.create_file(directory, name, true, file);
        }
    }
    return error;
}

} // namespace

Error wait_for_lock(const std::string& directory, const std::function<Error(bool wait)>& take,
                    int limit_ms) {
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [start](int ms) {
        return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms);
    };
    bool told = false;
    for (;;) {
        const Error error = take(false);
        if (error.fault != Fault::busy) {
            return error;
        }
        if (limit_ms != 0 && waited(limit_ms)) {
            return error;
        }
        if (!told && waited(WAIT_BEFORE_TELLING_MS)) {
            host_flush_output();
            put_error("quib: waiting for another quib in ");
            put_name(directory.c_str(), true);
            put_error("\n");
            told = true;
            if (limit_ms == 0) {
                return take(true);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Error create_conversion_copy(Native directory, const std::string& name, Native source,
                             Native& file) {
    const Syscalls& calls = syscalls();
    if (calls.lock_file == nullptr) {
        return create_copy_under_directory_lock(directory, name, file);
    }
    // Each turn either makes the copy or finds the name taken and clears the way; a name that
    // another run takes again at every turn is taken.
    for (int turn = 0; turn < 100; ++turn) {
        Error error = create_unnamed_copy(directory, name, file);
        if (error.fault == Fault::unsupported) {
            error = create_named_copy(directory, name, file);
        }
        Selection& selection = file_layer().selection;
        if (!error && selection.locked_copy) {
            if (const Error looked = await_old_data_gone(directory)) {
                calls.remove(directory, name, nullptr);
                calls.close_file(file);
                return looked;
            }
            // A lock that cannot be had (another program holds one on the file): the next
            // conversion may then find the old data under its name and stop, losing nothing.
            selection.source_locked =
                source != 0 && !calls.lock_file(source, false, selection.source_lock);
        }
        if (error.fault != Fault::exists) {
            return error;
        }
        if (const Error blocked = clear_the_way(directory, name)) {
            return blocked;
        }
    }
    return Error{Fault::exists, 0, nullptr};
}

} // namespace host

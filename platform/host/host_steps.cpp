// The steps of a conversion on the hosts (files.h), each over the record of the conversion under
// way (host::Selection): a step checks that the steps before it are done and on the names it is
// given, checks what it acts on by identity, and records what it did for the checks of the next.
//
// The copy is a new file, made with the conversions' exclusion held (host_exclusion.h), given
// the rights of the file it copies (before any data, or at its close where it is locked itself
// and must stay private until then), flushed at its close; a rename never replaces a file, the
// file moved aside is checked not to have changed since it was opened, and each file a step
// renames or removes is looked at before and after.
#include <string>

#include "platform/host/host_console.h"
#include "platform/host/host_exclusion.h"
#include "platform/host/host_files.h"
#include "platform/host/host_files_parts.h"

namespace host {

// The link refuses a taken name as the rename does, and a crash between the link and the
// removal leaves the file whole under both names, which loses nothing. The plain rename is made
// only under a lock that keeps every other run of quib from taking the new name in between.

Error rename_without_replacing(Native from_directory, const std::string& from, Native to_directory,
                               const std::string& to, bool locked) {
    const Syscalls& calls = syscalls();
    const Error error = calls.rename_no_replace(from_directory, from, to_directory, to);
    if (error.fault != Fault::unsupported) {
        return error;
    }
    // Without hard links, the rename's own refusal is the one to tell.
    Error linked = calls.link != nullptr ? calls.link(from_directory, from, to_directory, to)
                                         : Error{Fault::unsupported, error.code, error.text};
    if (linked.fault == Fault::unsupported && locked && calls.rename_plain != nullptr) {
        FileInfo taken;
        const Error looked = calls.status_at(to_directory, to, taken);
        if (!looked) {
            return Error{Fault::exists, 0, nullptr};
        }
        if (looked.fault != Fault::missing) {
            return looked;
        }
        return calls.rename_plain(from_directory, from, to_directory, to);
    }
    if (linked) {
        return linked;
    }
    const Error removed = calls.remove(from_directory, from, nullptr);
    if (removed) {
        calls.remove(to_directory, to, nullptr);
        return removed;
    }
    return Error{};
}

} // namespace host

using host::Error;
using host::Fault;
using host::FileInfo;
using host::Selection;
using host::parts::fail;
using host::parts::Place;
using host::parts::subject_of;
using host::parts::with_text;

namespace {

// A step asked before the steps it follows, or of names they did not leave: nothing is touched.
int16_t out_of_order(const char* path) {
    fail(host::syscalls().subject(path), Fault::invalid);
    return -1;
}

// Locates both names of a rename; false, with the reason kept, when either cannot be.
bool locate_both(const char* from_path, Place& from, const char* to_path, Place& to) {
    if (const Error error = from.locate(from_path, true)) {
        fail(host::syscalls().subject(from_path), error);
        return false;
    }
    if (const Error error = to.locate(to_path, false)) {
        fail(host::syscalls().subject(to_path), error);
        return false;
    }
    return true;
}

// True when `name` in the selected directory holds the file `identity` names now; false with
// `error` set where it cannot be seen.
bool holds(const std::string& name, const host::Identity& identity, Error& error) {
    FileInfo now;
    const Selection& selection = host::file_layer().selection;
    error = host::syscalls().status_at(selection.directory, name, now);
    return !error && now.identity == identity;
}

// Renames in the selected directory, never replacing; on a failure the reason names the new
// name where it is taken, else the rename that was refused.
bool rename_in_selection(const char* from_path, const Place& from, const char* to_path,
                         const Place& to) {
    const host::Syscalls& calls = host::syscalls();
    const Error error = host::rename_without_replacing(
        from.directory, from.name, to.directory, to.name, host::file_layer().selection.locked);
    if (!error) {
        return true;
    }
    if (error.fault == Fault::exists) {
        fail(subject_of(to_path, to), error);
    } else {
        fail(calls.subject(from_path) + " -> " + calls.subject(to_path), error);
    }
    return false;
}

// Adds to the reason the name under which the old data of the file lies, when file_move_aside
// put it there and it is there still.
void tell_where_the_old_data_is() {
    const Selection& selection = host::file_layer().selection;
    if (selection.moved_to.empty()) {
        return;
    }
    const std::string reason =
        std::string(failure_reason()) + "; the old data is in " +
        host_shown_name(host::syscalls().subject(selection.prefix + selection.moved_to));
    host_set_reason(nullptr, reason.c_str());
}

// True when the selected file's name still holds the file file_open saw there.
bool still_selected() {
    const Selection& selection = host::file_layer().selection;
    Error ignored;
    return !selection.opened || holds(selection.name, selection.seen.identity, ignored);
}

bool removable_plain_file(const FileInfo& info) {
    return info.plain && !info.read_only;
}

// The copy, once made: its rights now, or at its close where it holds the conversions' lock and
// must stay open to its owner alone until then, so that no other user can lock it. Its handle,
// or -1 with the copy removed.
FileHandle keep_copy(const Place& place, const std::string& subject, const host::OpenFile* source,
                     host::Native native) {
    host::Syscalls& calls = host::syscalls();
    Selection& selection = host::file_layer().selection;
    const bool rights_at_close = selection.locked_copy;
    FileInfo rights;
    host::Native rights_from = 0;
    if (source != nullptr) {
        rights = source->info;
        rights_from = source->native;
        Error error;
        if (calls.give_rights != nullptr && !rights_at_close) {
            error = calls.give_rights(rights_from, rights, native, place.gives_rights);
        }
        if (error) {
            fail(subject, error);
            calls.remove(place.directory, place.name, nullptr);
            calls.close_file(native);
            return -1;
        }
    }
    // (`source` points into the records, which remember may move.)
    const FileHandle handle = host::parts::remember(native, rights, true, false);
    host::OpenFile& made = host::file_layer().files[static_cast<size_t>(handle)];
    made.name = place.name;
    selection.copy_name = place.name;
    if (rights_at_close && source != nullptr && calls.give_rights != nullptr) {
        made.rights_source = rights_from;
        made.rights_due = true;
        made.subject = subject;
        made.inherited = place.gives_rights;
    }
    return handle;
}

} // namespace

FileHandle copy_create(const char* copy_path) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    const Selection& selection = host::file_layer().selection;
    Place place;
    if (const Error error = place.locate(copy_path, false)) {
        fail(calls.subject(copy_path), error);
        return -1;
    }
    if (!place.selected || !selection.opened || !selection.copy_name.empty()) {
        return out_of_order(copy_path);
    }
    const host::OpenFile* source = host::parts::rights_source();
    if (source != nullptr && source->info.read_only) {
        // The copy could not take the old file's place as a write-protected file: it is left as
        // it is.
        fail(std::string(), Fault::denied);
        return -1;
    }
    const std::string subject = subject_of(copy_path, place);
    host::Native native = 0;
    if (const Error error = host::create_conversion_copy(
            place.directory, place.name, source != nullptr ? source->native : 0, native)) {
        fail(subject, error);
        return -1;
    }
    if (selection.waited && !still_selected()) {
        // Another conversion replaced the file while this one waited for it.
        fail(std::string(), with_text("not the file that was found"));
        calls.remove(place.directory, place.name, nullptr);
        calls.close_file(native);
        host::parts::unlock_selection();
        return -1;
    }
    return keep_copy(place, subject, source, native);
}

int16_t file_move_aside(const char* path, const char* old_path) {
    host_clear_reason();
    Selection& selection = host::file_layer().selection;
    Place from;
    Place to;
    if (!locate_both(path, from, old_path, to)) {
        return -1;
    }
    if (!from.is_selected_file() || !to.selected || !selection.opened || !selection.copy_closed ||
        !selection.moved_to.empty()) {
        return out_of_order(path);
    }
    // The copy was made of the file as file_open saw it; a file that changed since (an append
    // while it was copied, a rewrite of the same size) keeps its name and its data.
    FileInfo now;
    if (const Error error = host::syscalls().status_at(from.directory, from.name, now)) {
        fail(std::string(), error);
        return -1;
    }
    if (!host::unchanged(now, selection.seen)) {
        fail(std::string(), with_text("the file changed while it was converted"));
        return -1;
    }
    if (!rename_in_selection(path, from, old_path, to)) {
        return -1;
    }
    // The rename moved what bore the name at that moment: it must be what was looked at.
    Error error;
    if (!holds(to.name, selection.seen.identity, error)) {
        fail(subject_of(old_path, to), error ? error : with_text("not the file that was renamed"));
        return -1;
    }
    selection.moved_to = to.name;
    return 0;
}

int16_t copy_put_in_place(const char* copy_path, const char* path) {
    host_clear_reason();
    host::FileLayer& layer = host::file_layer();
    Selection& selection = layer.selection;
    Place from;
    Place to;
    if (!locate_both(copy_path, from, path, to)) {
        return -1;
    }
    if (!to.is_selected_file() || !from.selected || selection.moved_to.empty() ||
        selection.copy_renamed) {
        return out_of_order(copy_path);
    }
    Error error;
    if (!selection.copy_closed || from.name != selection.copy_name ||
        !holds(from.name, selection.copy, error)) {
        fail(subject_of(copy_path, from),
             error ? error : with_text("not the copy this conversion made"));
        return -1;
    }
    if (!rename_in_selection(copy_path, from, path, to)) {
        return -1;
    }
    selection.copy_renamed = true;
    if (!holds(to.name, selection.copy, error)) {
        fail(subject_of(path, to), error ? error : with_text("not the file that was renamed"));
        return -1;
    }
    selection.copy_in_place = true;
    layer.replacements.insert_or_assign(selection.found, selection.copy);
    return 0;
}

int16_t file_put_back(const char* old_path, const char* path) {
    // The reason of the failed put-in-place stands: this only adds to it.
    Selection& selection = host::file_layer().selection;
    Place from;
    Place to;
    if (selection.moved_to.empty() || selection.copy_in_place) {
        return -1;
    }
    // Once the copy was renamed, the file's name is no longer the old data's to take back; the
    // old data goes back only while it is still what was moved aside.
    Error ignored;
    if (!selection.copy_renamed && !from.locate(old_path, true) && !to.locate(path, false) &&
        from.selected && from.name == selection.moved_to && to.is_selected_file() &&
        holds(from.name, selection.seen.identity, ignored) &&
        !host::rename_without_replacing(from.directory, from.name, to.directory, to.name,
                                        selection.locked)) {
        selection.moved_to.clear();
        return 0;
    }
    tell_where_the_old_data_is();
    return -1;
}

int16_t old_data_delete(const char* old_path) {
    host_clear_reason();
    Selection& selection = host::file_layer().selection;
    Place place;
    if (const Error error = place.locate(old_path, true)) {
        fail(host::syscalls().subject(old_path), error);
        return -1;
    }
    if (!place.selected || !selection.copy_in_place || place.name != selection.moved_to) {
        return out_of_order(old_path);
    }
    Error error;
    if (!holds(place.name, selection.seen.identity, error)) {
        fail(subject_of(old_path, place),
             error ? error : with_text("not the old data of the file"));
        return -1;
    }
    if (const Error removed = host::syscalls().remove(place.directory, place.name, nullptr)) {
        fail(subject_of(old_path, place), removed);
        return -1;
    }
    selection.moved_to.clear();
    // The conversion's last step: the next one in this directory may start.
    host::parts::unlock_selection();
    return 0;
}

int16_t copy_delete(const char* copy_path) {
    host_clear_reason();
    const Selection& selection = host::file_layer().selection;
    Place place;
    if (const Error error = place.locate(copy_path, true)) {
        fail(host::syscalls().subject(copy_path), error);
        return -1;
    }
    if (!place.selected || !selection.copy_closed || place.name != selection.copy_name ||
        !selection.moved_to.empty()) {
        return out_of_order(copy_path);
    }
    Error error;
    if (!holds(place.name, selection.copy, error)) {
        fail(subject_of(copy_path, place),
             error ? error : with_text("not the copy this conversion made"));
        return -1;
    }
    if (const Error removed =
            host::syscalls().remove(place.directory, place.name, removable_plain_file)) {
        fail(subject_of(copy_path, place), removed);
        return -1;
    }
    return 0;
}

// The texts of --into (see host_into.h), over the file layer's system calls. The folder written
// to is opened once and held: every name is checked and written relative to that handle. Each
// text is a new file: without a name where the host can make one (Linux, O_TMPFILE), given its
// final name with a link that never replaces, so an unfinished text has no name at all and an
// interrupted run leaves nothing; elsewhere under a temporary name of this run's own
// (@!QTxxxxxxxx.TMP) that every selection passes over, removed when the run is interrupted, and
// checked to still hold the text before it is renamed to its final name without replacing.
#include "platform/host/host_into.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "platform/host/host_console.h"
#include "platform/host/host_exclusion.h"
#include "platform/host/host_files.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "select/select.h"

namespace {

using host::Error;
using host::Fault;
using host::FileInfo;

using Folder = host::IntoRun::Folder;
using Text = host::IntoRun::Text;

host::IntoRun& into_state() {
    return host::run().into;
}

host::Syscalls& calls() {
    return host::syscalls();
}

// `directory` joined with `name` by the host's separator, unless it ends in one (or, where
// paths have drive letters, is a drive alone).
std::string joined(const std::string& directory, const std::string& name) {
    const char last = directory.back();
    const bool drive_alone = HAS_DRIVE_LETTERS && directory.size() == 2 && last == ':';
    if (is_path_separator(last) || drive_alone) {
        return directory + name;
    }
    return directory + PATH_SEPARATOR + name;
}

// The name as the host matches names.
std::string folded(const std::string& name) {
    if (calls().folded_name != nullptr) {
        return calls().folded_name(name);
    }
    std::string result = name;
    for (char& c : result) {
        c = names::fold_ascii_case(c);
    }
    return result;
}

// The temporary name of this run's texts: one of its own, so that no other run (a conversion's
// "@!QUIB00.TMP", another run's text) ever shares it.
const std::string& temporary_name() {
    std::string& name = into_state().temporary_name;
    if (name.empty()) {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto mixed = static_cast<uint32_t>(device() ^ static_cast<uint64_t>(now) ^
                                                 (static_cast<uint64_t>(now) >> 32));
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%08X%s", names::TEXT_NAME_START,
                      static_cast<unsigned>(mixed), names::TEXT_NAME_END);
        name = buffer;
    }
    return name;
}

// NAME.txt (NAME and `extension`) for the file at `path`.
std::string text_name(const char* path, const char* extension) {
    char prefix[PATH_BUFFER_SIZE];
    return std::string(path + directory_prefix(path, prefix)) + extension;
}

std::string reason_of(const Error& error) {
    host::set_reason(std::string(), error);
    return failure_reason();
}

// A failure of the text's own file, named once, by its final path.
[[noreturn]] void fail_text(const Error& error) {
    fail_reading("I/O error: ", into_state().text.path, reason_of(error));
}

// The unfinished text goes: a text without a name goes with its handle; one under the temporary
// name is removed where the name still holds it.
void abandon_text() {
    if (!into_state().text.open) {
        return;
    }
    if (!into_state().text.unnamed) {
        FileInfo named;
        if (!calls().status_at(into_state().folder.directory, into_state().text.temporary, named) &&
            named.identity == into_state().text.identity) {
            calls().remove(into_state().folder.directory, into_state().text.temporary, nullptr);
        }
        if (calls().remove_on_interrupt != nullptr) {
            calls().remove_on_interrupt(into_state().folder.directory, std::string(), 0);
        }
    }
    if (!into_state().text.closed) {
        calls().close_file(into_state().text.file);
    }
    into_state().text.open = false;
}

// True when an entry of the folder bears `name` in any case the host matches (a FIFO, a socket,
// a link of any kind, a hidden or system file included).
bool taken(const std::string& name) {
    FileInfo info;
    const Error looked = calls().status_at(into_state().folder.directory, name, info);
    if (looked.fault != Fault::missing) {
        return true;
    }
    if (calls().spell_as_on_disk == nullptr) {
        return false;
    }
    std::string on_disk = name;
    calls().spell_as_on_disk(into_state().folder.directory, on_disk);
    return on_disk != name;
}

// The permission bits of the selected file, the text's document, where its name still holds the
// file that was found; else the owner's alone.
uint32_t document_mode() {
    const host::Selection& selection = host::file_layer().selection;
    FileInfo info;
    if (selection.held && !calls().status_at(selection.directory, selection.name, info) &&
        info.identity == selection.found) {
        return info.mode & 0777;
    }
    return 0600;
}

// The text, complete under its temporary name, given its final name; the rename never replaces.
// Where the file system can neither rename without replacing nor link, the rename is a plain one
// under the folder's lock, which every run of quib writing a text there takes for it.
Error name_temporary_text() {
    // Closed first: a host may not let the name be looked at while the file is open (Windows).
    into_state().text.closed = true;
    if (calls().remove_on_interrupt != nullptr) {
        calls().remove_on_interrupt(into_state().folder.directory, into_state().text.temporary, 0);
    }
    if (const Error error = calls().close_file(into_state().text.file)) {
        return error;
    }
    FileInfo named;
    const Error looked =
        calls().status_at(into_state().folder.directory, into_state().text.temporary, named);
    if (looked || named.identity != into_state().text.identity) {
        return looked ? looked : Error{Fault::other, 0, "not the text this run wrote"};
    }
    Error error = host::rename_without_replacing(
        into_state().folder.directory, into_state().text.temporary, into_state().folder.directory,
        into_state().text.name, false);
    if (error.fault == Fault::unsupported && calls().lock_directory != nullptr) {
        host::Native lock = 0;
        const host::Identity none{};
        const Error locked = host::wait_for_lock(into_state().folder.shown, [&](bool wait) {
            return calls().lock_directory(into_state().folder.directory, none, wait, lock);
        });
        if (locked) {
            return error;
        }
        error = host::rename_without_replacing(
            into_state().folder.directory, into_state().text.temporary,
            into_state().folder.directory, into_state().text.name, true);
        calls().unlock_directory(lock);
    }
    if (error) {
        return error;
    }
    if (calls().remove_on_interrupt != nullptr) {
        calls().remove_on_interrupt(into_state().folder.directory, std::string(), 0);
    }
    // The rename moved what bore the name at that moment: it must be the into_state().text.
    const Error moved =
        calls().status_at(into_state().folder.directory, into_state().text.name, named);
    if (moved || named.identity != into_state().text.identity) {
        return moved ? moved : Error{Fault::other, 0, "not the text this run wrote"};
    }
    return Error{};
}

} // namespace

void fail_reading(const std::string& kind, const std::string& subject, const std::string& reason) {
    abandon_text();
    put_error(("quib: " + kind).c_str());
    put_name(subject.c_str(), true);
    if (!reason.empty()) {
        put_error(": ");
        put_error(reason.c_str());
    }
    put_error("\n");
    terminate(2);
}

// Names that fold to one name (as the host matches them) count as one.
void check_into_targets(const char* directory, const char* extension) {
    into_state().folder.shown = directory;
    host::Identity identity;
    bool gives_rights = false;
    if (const Error error = calls().open_directory(
            joined(directory, ""), into_state().folder.directory, identity, gives_rights)) {
        fail_reading("can't open ", directory, reason_of(error));
    }
    into_state().folder.held = true;
    if (file_list.count == 0) {
        return;
    }
    std::unordered_set<std::string> names;
    FileEntry entry = first_file_entry();
    for (ListCount index = 0;; entry = next_file_entry(entry)) {
        const std::string name = text_name(entry.path, extension);
        const std::string path = joined(directory, name);
        if (!names.insert(folded(name)).second) {
            fail_reading("two files would be written to ", path, "");
        }
        if (path.size() >= PATH_BUFFER_SIZE) {
            fail_reading("path too long: ", path, "");
        }
        if (calls().is_device_name != nullptr && calls().is_device_name(name)) {
            fail_reading("a device's name, not a file's: ", path, "");
        }
        if (taken(name)) {
            fail_reading("file exists: ", path, "");
        }
        if (++index == file_list.count) {
            break;
        }
    }
}

void begin_into_text(const char* directory, const char* source_path, const char* extension) {
    into_state().text = Text{};
    into_state().text.name = text_name(source_path, extension);
    into_state().text.path = joined(directory, into_state().text.name);
    into_state().text.mode = document_mode();
    Error error =
        calls().create_unnamed != nullptr
            ? calls().create_unnamed(into_state().folder.directory, into_state().text.file)
            : Error{Fault::unsupported, 0, nullptr};
    into_state().text.unnamed = !error;
    if (error.fault == Fault::unsupported) {
        into_state().text.temporary = temporary_name();
        error = calls().create_file(into_state().folder.directory, into_state().text.temporary,
                                    true, into_state().text.file);
        if (error.fault == Fault::exists) {
            // Left by a run of this name that was killed: a plain file with no other name goes.
            error = calls().remove(into_state().folder.directory, into_state().text.temporary,
                                   [](const FileInfo& info) {
                                       return info.plain && !info.read_only && info.links == 1;
                                   });
            if (!error) {
                error =
                    calls().create_file(into_state().folder.directory, into_state().text.temporary,
                                        true, into_state().text.file);
            }
        }
        if (!error && calls().remove_on_interrupt != nullptr) {
            calls().remove_on_interrupt(into_state().folder.directory, into_state().text.temporary,
                                        into_state().text.file);
        }
    }
    if (error) {
        if (calls().remove_on_interrupt != nullptr) {
            calls().remove_on_interrupt(into_state().folder.directory, std::string(), 0);
        }
        fail_text(error.fault == Fault::refused ? Error{Fault::exists, 0, nullptr} : error);
    }
    into_state().text.open = true;
    if (!into_state().text.unnamed) {
        FileInfo mine;
        if (const Error looked = calls().status_of(into_state().text.file, mine)) {
            fail_text(looked);
        }
        into_state().text.identity = mine.identity;
    }
}

void write_into_text(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        size_t put = 0;
        const Error error = calls().write_at(into_state().text.file, bytes + done, count - done,
                                             into_state().text.written, put);
        if (error || put == 0) {
            fail_text(error ? error : Error{Fault::full, 0, nullptr});
        }
        done += put;
        into_state().text.written += put;
    }
}

void finish_into_text() {
    if (const Error error = calls().flush(into_state().text.file)) {
        fail_text(error);
    }
    if (calls().set_permissions != nullptr) {
        if (const Error error =
                calls().set_permissions(into_state().text.file, into_state().text.mode)) {
            fail_text(error);
        }
    }
    const Error error =
        into_state().text.unnamed
            ? calls().name_unnamed(into_state().text.file, into_state().folder.directory,
                                   into_state().text.name)
            : name_temporary_text();
    if (error.fault == Fault::exists) {
        fail_reading("file exists: ", into_state().text.path, "");
    }
    if (error) {
        fail_text(error);
    }
    into_state().text.open = false;
    if (!into_state().text.closed) {
        if (const Error closed = calls().close_file(into_state().text.file)) {
            fail_text(closed);
        }
    }
    put_name(into_state().text.path.c_str(), false);
    put_string("\n");
}

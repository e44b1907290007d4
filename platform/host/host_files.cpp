// The hosts' file operations over their system-call table (see host_files.h).
//
// A conversion is held in the directory that was searched: file_select opens that directory
// once (or keeps the one of the file before, when it is the same), checks that the path still
// names it, and every operation on a name in it until the next file_select acts relative to that
// handle. A directory swapped for another, or for a link to another, after the search is then
// never written in. The file opened is checked to be the one found; the copy is a new file,
// given the rights of the file it copies before any data, flushed at its close; a rename never
// replaces a file, and the file renamed away is checked not to have changed since it was opened.
#include "platform/host/host_files.h"

#include <cstring>
#include <limits>

#include "platform/host/host_console.h"
#include "platform/names.h"

namespace host {

namespace {

FileLayer layer;

Syscalls& table() {
    static Syscalls calls = native_syscalls();
    return calls;
}

Identity identity_part(const uint8_t* bytes) {
    Identity identity;
    std::memcpy(identity.data(), bytes, IDENTITY_PART_SIZE);
    return identity;
}

void fail(const std::string& subject, const Error& error) {
    set_reason(subject, error);
}

void fail(const std::string& subject, Fault fault) {
    set_reason(subject, Error{fault, 0, nullptr});
}

Error with_text(const char* text) {
    return Error{Fault::other, 0, text};
}

// A conversion excludes the other runs of quib from its directory from the open of its file
// to its last step: one run's unfinished copy is then never another's leftover, and the
// temporary names are one run's at a time.
void lock_selection() {
    Selection& selection = layer.selection;
    if (selection.locked || table().lock_directory == nullptr) {
        return;
    }
    // Where the file system refuses the lock the conversion goes on with its checks alone.
    selection.locked =
        !table().lock_directory(selection.directory, selection.directory_identity, selection.lock);
}

void unlock_selection() {
    Selection& selection = layer.selection;
    if (selection.locked) {
        table().unlock_directory(selection.lock);
        selection.locked = false;
    }
}

void release_selection() {
    unlock_selection();
    if (layer.selection.held) {
        table().close_directory(layer.selection.directory);
    }
    layer.selection = Selection{};
}

OpenFile* record_of(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= layer.files.size() ||
        !layer.files[static_cast<size_t>(handle)].open) {
        return nullptr;
    }
    return &layer.files[static_cast<size_t>(handle)];
}

FileHandle remember(Native native, const FileInfo& info, bool created, bool reading) {
    size_t slot = 0;
    while (slot < layer.files.size() && layer.files[slot].open) {
        ++slot;
    }
    if (slot == layer.files.size()) {
        layer.files.emplace_back();
    }
    OpenFile& file = layer.files[slot];
    file = OpenFile{};
    file.native = native;
    file.open = true;
    file.created = created;
    file.reading = reading;
    file.order = ++layer.opened_so_far;
    file.info = info;
    return static_cast<FileHandle>(slot);
}

// The file a new copy takes its rights from: the last opened for reading, still open. In a
// conversion that is the selected file, which file_open has just opened.
const OpenFile* rights_source() {
    const OpenFile* source = nullptr;
    for (const OpenFile& file : layer.files) {
        if (file.open && file.reading && (source == nullptr || file.order > source->order)) {
            source = &file;
        }
    }
    return source;
}

bool is_replacement(const Identity& found, const Identity& now) {
    const auto known = layer.replacements.find(found);
    return known != layer.replacements.end() && known->second == now;
}

// Where an operation on a path acts: a directory handle and a name in it. In the selected
// directory that is its handle and the name as given; elsewhere (no conversion selected there)
// the directory is opened for the operation, and an existing file's name is looked up in any
// case when it does not exist as typed.
class Place {
  public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        if (owned_) {
            table().close_directory(directory);
        }
    }

    Error locate(const char* path, bool existing) {
        const size_t end =
            names::directory_prefix_length(path, is_path_separator, HAS_DRIVE_LETTERS);
        const std::string prefix(path, end);
        name.assign(path + end);
        if (name.empty()) {
            return Error{Fault::invalid, 0, nullptr};
        }
        const Selection& selection = layer.selection;
        if (selection.held && prefix == selection.prefix) {
            directory = selection.directory;
            selected = true;
            gives_rights = selection.gives_rights;
            return Error{};
        }
        Identity ignored;
        const Error error = table().open_directory(prefix, directory, ignored, gives_rights);
        if (error) {
            return error;
        }
        owned_ = true;
        FileInfo info;
        if (existing && table().spell_as_on_disk != nullptr &&
            table().status_at(directory, name, info).fault != Fault::none) {
            table().spell_as_on_disk(directory, name);
        }
        return Error{};
    }

    // True when this is the selected file, in the selected directory.
    bool is_selected_file() const { return selected && name == layer.selection.name; }

    Native directory = 0;
    std::string name;
    bool selected = false;
    bool gives_rights = false;

  private:
    bool owned_ = false;
};

// How a reason names `path`: not at all when it is the file being converted, whose path the
// message gives already; otherwise as the backend names other files.
std::string subject_of(const char* path, const Place& place) {
    return place.is_selected_file() ? std::string() : table().subject(path);
}

bool removable_plain_file(const FileInfo& info) {
    return info.plain && !info.read_only;
}

bool removable_leftover(const FileInfo& info) {
    return info.plain && !info.read_only && info.links == 1;
}

// Renames without replacing. Where the file system takes no such rename (NFS, some FUSE file
// systems) it is a hard link to the new name and the removal of the old one: the link refuses a
// taken name as the rename does, and a crash between the two leaves the file whole under both
// names, which loses nothing. Where it has no hard links either (exFAT and FAT through FUSE),
// the rename is a plain one, made only under the directory's lock once the new name is seen to
// be free: no other run of quib can take it in between.
Error rename_without_replacing(Native from_directory, const std::string& from, Native to_directory,
                               const std::string& to) {
    const Error error = table().rename_no_replace(from_directory, from, to_directory, to);
    if (error.fault != Fault::unsupported) {
        return error;
    }
    // Without hard links, the rename's own refusal is the one to tell.
    Error linked = table().link != nullptr ? table().link(from_directory, from, to_directory, to)
                                           : Error{Fault::unsupported, error.code, error.text};
    if (linked.fault == Fault::unsupported && layer.selection.locked &&
        table().rename_plain != nullptr) {
        FileInfo taken;
        const Error looked = table().status_at(to_directory, to, taken);
        if (!looked) {
            return Error{Fault::exists, 0, nullptr};
        }
        if (looked.fault != Fault::missing) {
            return looked;
        }
        return table().rename_plain(from_directory, from, to_directory, to);
    }
    if (linked) {
        return linked;
    }
    const Error removed = table().remove(from_directory, from, nullptr);
    if (removed) {
        table().remove(to_directory, to, nullptr);
        return removed;
    }
    return Error{};
}

// Adds to the reason the name under which the old data of the file lies, when a rename of this
// conversion moved it there.
void tell_where_the_old_data_is() {
    const Selection& selection = layer.selection;
    if (selection.moved_to.empty()) {
        return;
    }
    const std::string reason = std::string(failure_reason()) + "; the old data is in " +
                               table().subject(selection.prefix + selection.moved_to);
    host_set_reason(nullptr, reason.c_str());
}

// After a failure past the first rename of a conversion: the old data, renamed away, goes back
// under the file's name where that name is free (the rename never replaces) and the old data is
// still what is under its temporary name; else the reason says where it lies.
void put_back_selected() {
    Selection& selection = layer.selection;
    if (selection.moved_to.empty()) {
        return;
    }
    FileInfo now;
    const bool ours = !table().status_at(selection.directory, selection.moved_to, now) &&
                      now.identity == selection.seen.identity;
    if (ours && !rename_without_replacing(selection.directory, selection.moved_to,
                                          selection.directory, selection.name)) {
        selection.moved_to.clear();
        return;
    }
    tell_where_the_old_data_is();
}

bool unchanged(const FileInfo& now, const FileInfo& seen) {
    return now.plain && now.identity == seen.identity && now.size == seen.size &&
           now.changed == seen.changed && now.changed_fraction == seen.changed_fraction &&
           now.written == seen.written;
}

} // namespace

Syscalls& syscalls() {
    return table();
}

FileLayer& file_layer() {
    return layer;
}

void reset_file_layer() {
    release_selection();
    for (OpenFile& file : layer.files) {
        if (file.open) {
            table().close_file(file.native);
        }
    }
    layer.files.clear();
    layer.opened_so_far = 0;
    layer.replacements.clear();
    // The storage stays reserved: the FileList may still point into it.
}

void set_reason(const std::string& subject, const Error& error) {
    const std::string text =
        error.text != nullptr ? std::string(error.text) : table().describe(error);
    host_set_reason(subject.c_str(), text.c_str());
}

void read_error(const char* source, const Error& error) {
    set_reason(source, error);
    put_error("quib: read error: ");
    put_error(failure_reason());
    put_error("\n");
    terminate(2);
}

int16_t read_reply_line() {
    const auto next = [] {
        uint8_t byte = 0;
        size_t done = 0;
        const Error error = table().read_input(&byte, 1, done);
        if (error) {
            read_error("standard input", error);
        }
        return done == 0 ? int16_t{-1} : static_cast<int16_t>(byte);
    };
    const int16_t first = next();
    for (int16_t byte = first; byte >= 0 && byte != '\n';) {
        byte = next();
    }
    return first;
}

} // namespace host

using host::Error;
using host::Fault;
using host::FileInfo;
using host::OpenFile;

int16_t file_select(const char* path, const uint8_t* identity) {
    host_clear_reason();
    host::FileLayer& layer = host::file_layer();
    host::Syscalls& calls = host::syscalls();
    const size_t end = names::directory_prefix_length(path, is_path_separator, HAS_DRIVE_LETTERS);
    const std::string prefix(path, end);
    const host::Identity directory = host::identity_part(identity);
    // The conversion before is over, whatever it left undone.
    host::unlock_selection();

    // The directory of the file before stays held when it is the same; the path must still lead
    // there.
    host::Identity now;
    if (layer.selection.held && layer.selection.directory_identity == directory) {
        const Error error = calls.directory_identity(prefix, now);
        if (error) {
            host::fail(prefix, error);
            host::release_selection();
            return -1;
        }
    } else {
        host::release_selection();
        host::Native handle = 0;
        bool gives_rights = false;
        const Error error = calls.open_directory(prefix, handle, now, gives_rights);
        if (error) {
            host::fail(prefix, error);
            return -1;
        }
        layer.selection.held = true;
        layer.selection.directory = handle;
        layer.selection.directory_identity = now;
        layer.selection.gives_rights = gives_rights;
    }
    if (now != directory) {
        host::fail(calls.subject(prefix.empty() ? std::string(".") : prefix),
                   host::with_text("the directory is not the one that was searched"));
        host::release_selection();
        return -1;
    }
    // The file itself is checked where it is opened, before anything is made or renamed.
    layer.selection.prefix = prefix;
    layer.selection.name.assign(path + end);
    layer.selection.found = host::identity_part(identity + host::IDENTITY_PART_SIZE);
    layer.selection.opened = false;
    layer.selection.moved_to.clear();
    layer.selection.copy_name.clear();
    return 0;
}

FileHandle file_open(const char* path, uint8_t mode) {
    host_clear_reason();
    host::FileLayer& layer = host::file_layer();
    if (mode != OPEN_READ && mode != OPEN_READ_WRITE) {
        host::fail(std::string(), Fault::invalid);
        return -1;
    }
    host::Place place;
    if (const Error error = place.locate(path, true)) {
        host::fail(std::string(), error);
        return -1;
    }
    if (place.is_selected_file()) {
        host::lock_selection();
    }
    host::Native native = 0;
    FileInfo info;
    if (const Error error = host::syscalls().open_file(place.directory, place.name,
                                                       mode == OPEN_READ_WRITE, native, info)) {
        host::fail(host::subject_of(path, place), error);
        return -1;
    }
    if (place.is_selected_file()) {
        if (info.identity != layer.selection.found &&
            !host::is_replacement(layer.selection.found, info.identity)) {
            host::syscalls().close_file(native);
            host::fail(std::string(), host::with_text("not the file that was found"));
            return -1;
        }
        layer.selection.opened = true;
        layer.selection.seen = info;
    }
    const FileHandle handle = host::remember(native, info, false, mode == OPEN_READ);
    layer.files[static_cast<size_t>(handle)].rewrites_selected =
        place.is_selected_file() && mode == OPEN_READ_WRITE;
    return handle;
}

FileHandle file_create(const char* path) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    host::Place place;
    if (const Error error = place.locate(path, false)) {
        host::fail(calls.subject(path), error);
        return -1;
    }
    const std::string subject = host::subject_of(path, place);
    const OpenFile* source = host::rights_source();
    if (source != nullptr && source->info.read_only) {
        // The copy could not take the old file's place as a write-protected file: it is left as
        // it is.
        host::fail(std::string(), Fault::denied);
        return -1;
    }
    host::Native native = 0;
    Error error = calls.create_file(place.directory, place.name, source != nullptr, native);
    if (error.fault == Fault::exists && (!place.selected || host::file_layer().selection.locked)) {
        // A leftover plain file with no other name is removed and the name made afresh, never
        // opened and reused: others could still hold it open. Anything else stays. In the
        // directory of a conversion only under its lock: without it the file could be the
        // unfinished copy of another run.
        error = calls.remove(place.directory, place.name, host::removable_leftover);
        if (error.fault == Fault::refused) {
            error = Error{Fault::exists, 0, nullptr};
        }
        if (!error) {
            error = calls.create_file(place.directory, place.name, source != nullptr, native);
        }
    }
    if (error) {
        host::fail(subject, error);
        return -1;
    }
    FileInfo rights;
    if (source != nullptr) {
        rights = source->info;
        if (calls.give_rights != nullptr) {
            error = calls.give_rights(source->native, source->info, native, place.gives_rights);
        }
        if (error) {
            host::fail(subject, error);
            calls.remove(place.directory, place.name, nullptr);
            calls.close_file(native);
            return -1;
        }
    }
    const FileHandle handle = host::remember(native, rights, true, false);
    if (place.selected) {
        host::file_layer().files[static_cast<size_t>(handle)].name = place.name;
    }
    return handle;
}

int16_t file_close(FileHandle handle) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    host::Selection& selection = host::file_layer().selection;
    OpenFile* file = host::record_of(handle);
    if (file == nullptr) {
        host::fail(std::string(), Fault::bad_handle);
        return -1;
    }
    bool closed = true;
    const bool last_step = file->rewrites_selected;
    if (file->created) {
        // Holes at the end of the copy make no data: its length is given.
        if (file->holes) {
            if (const Error error = calls.set_length(file->native, file->end)) {
                host::fail(std::string(), error);
                closed = false;
            }
        }
        // After the last change of the copy, which may have taken away what it was given.
        if (closed && calls.restore_rights != nullptr) {
            if (const Error error = calls.restore_rights(file->native, file->info)) {
                host::fail(std::string(), error);
                closed = false;
            }
        }
        // The safety of a conversion through temporary files rests on the new copy being on
        // the disk before it replaces the file.
        if (const Error error = calls.flush(file->native)) {
            host::fail(std::string(), error);
            closed = false;
        }
        FileInfo info;
        if (closed && !file->name.empty() && !calls.status_of(file->native, info)) {
            selection.copy_name = file->name;
            selection.copy = info.identity;
        }
    } else if (file->rewritten && calls.restore_rights != nullptr) {
        // The writes in place took away what the file had as they take it from a copy.
        if (const Error error = calls.restore_rights(file->native, file->info)) {
            host::fail(std::string(), error);
            closed = false;
        }
    }
    const host::Native native = file->native;
    *file = OpenFile{};
    if (const Error error = calls.close_file(native)) {
        if (closed) {
            host::fail(std::string(), error);
        }
        closed = false;
    }
    // A rewrite in place ends with the close of its file.
    if (closed && last_step) {
        host::unlock_selection();
    }
    return closed ? 0 : -1;
}

bool read_standard_input(void* buffer, size_t count, size_t& done) {
    host_clear_reason();
    const Error error = host::syscalls().read_input(buffer, count, done);
    if (error) {
        host::set_reason("", error);
        return false;
    }
    return true;
}

ByteResult file_read(FileHandle handle, void* buffer, ByteCount count) {
    host_clear_reason();
    OpenFile* file = host::record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        host::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
        return -1;
    }
    // The read after a short one that reached the size the file had when opened would find
    // the end there; it is not made again.
    if (file->at_end && file->position == file->info.size) {
        return 0;
    }
    file->at_end = false;
    size_t done = 0;
    while (done < count) {
        size_t got = 0;
        if (const Error error =
                host::syscalls().read_at(file->native, static_cast<uint8_t*>(buffer) + done,
                                         count - done, file->position, got)) {
            host::fail(std::string(), error);
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
        file->position += got;
        if (done < count && file->position == file->info.size) {
            file->at_end = true;
            break;
        }
    }
    return static_cast<ByteResult>(done);
}

ByteResult file_write(FileHandle handle, const void* buffer, ByteCount count) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    OpenFile* file = host::record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        host::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
        return -1;
    }
    size_t done = 0;
    while (done < count) {
        size_t put = 0;
        const Error error = calls.write_at(file->native, static_cast<const uint8_t*>(buffer) + done,
                                           count - done, file->position, put);
        if (error || put == 0) {
            host::fail(std::string(), error ? error : Error{Fault::full, 0, nullptr});
            return -1;
        }
        done += put;
        file->position += put;
    }
    file->rewritten = !file->created;
    if (file->created && file->position > file->end) {
        file->end = file->position;
    }
    if (file->created && calls.start_writeback != nullptr) {
        file->written += count;
        if (file->written - file->writeback_from >= host::WRITEBACK_STEP) {
            // Only a start: the flush at the close still waits for the data and reports
            // failures.
            calls.start_writeback(file->native, file->writeback_from,
                                  file->written - file->writeback_from);
            file->writeback_from = file->written;
        }
    }
    return static_cast<ByteResult>(count);
}

ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count) {
    host_clear_reason();
    const host::Syscalls& calls = host::syscalls();
    OpenFile* file = host::record_of(handle);
    if (file == nullptr || !file->created || calls.set_length == nullptr) {
        return file_write(handle, zeros, count);
    }
    if (count > BLOCK_SIZE) {
        host::fail(std::string(), Fault::invalid);
        return -1;
    }
    // A new file reads as zeros where nothing was written: the pointer moves past them.
    file->position += count;
    if (file->position > file->end) {
        file->end = file->position;
    }
    file->holes = true;
    return static_cast<ByteResult>(count);
}

SeekResult file_seek(FileHandle handle, FileOffset offset, uint8_t origin) {
    host_clear_reason();
    OpenFile* file = host::record_of(handle);
    if (file == nullptr || origin != SEEK_FROM_START ||
        offset > static_cast<FileOffset>(std::numeric_limits<int64_t>::max())) {
        host::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
        return -1;
    }
    file->position = offset;
    file->at_end = false;
    return static_cast<SeekResult>(offset);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    host::FileLayer& layer = host::file_layer();
    host::Selection& selection = layer.selection;
    host::Place from;
    host::Place to;
    if (const Error error = from.locate(old_path, true)) {
        host::fail(calls.subject(old_path), error);
        return -1;
    }
    if (const Error error = to.locate(new_path, false)) {
        host::fail(calls.subject(new_path), error);
        return -1;
    }
    const bool moving_selected = from.is_selected_file();
    // The copy this conversion made and closed, put in the selected file's place.
    const bool placing_copy = to.is_selected_file() && from.selected &&
                              !selection.copy_name.empty() && from.name == selection.copy_name;
    // What must be under the old name before the rename and under the new one after it.
    host::Identity expected{};
    bool checked = false;
    if (moving_selected && selection.opened) {
        // The copy was made of the file as file_open saw it; a file that changed since (an
        // append while it was copied, a rewrite of the same size) keeps its name and its data.
        FileInfo now;
        if (const Error error = calls.status_at(from.directory, from.name, now)) {
            host::fail(std::string(), error);
            return -1;
        }
        if (!host::unchanged(now, selection.seen)) {
            host::fail(std::string(), host::with_text("the file changed while it was converted"));
            return -1;
        }
        expected = selection.seen.identity;
        checked = true;
    } else if (placing_copy) {
        FileInfo now;
        const Error error = calls.status_at(from.directory, from.name, now);
        if (error || now.identity != selection.copy) {
            host::fail(host::subject_of(old_path, from),
                       error ? error : host::with_text("not the copy this conversion made"));
            host::put_back_selected();
            return -1;
        }
        expected = selection.copy;
        checked = true;
    }
    if (const Error error =
            host::rename_without_replacing(from.directory, from.name, to.directory, to.name)) {
        // A taken name is named; any other refusal names the rename that was refused.
        if (error.fault == Fault::exists) {
            host::fail(host::subject_of(new_path, to), error);
        } else {
            host::fail(calls.subject(old_path) + " -> " + calls.subject(new_path), error);
        }
        if (placing_copy) {
            host::put_back_selected();
        }
        return -1;
    }
    if (checked) {
        // The rename moved what bore the name at that moment: it must be what was looked at.
        FileInfo now;
        const Error error = calls.status_at(to.directory, to.name, now);
        if (error || now.identity != expected) {
            host::fail(host::subject_of(new_path, to),
                       error ? error : host::with_text("not the file that was renamed"));
            host::tell_where_the_old_data_is();
            return -1;
        }
    }
    if (moving_selected && to.selected) {
        selection.moved_to = to.name;
    }
    if (placing_copy) {
        layer.replacements.insert_or_assign(selection.found, selection.copy);
    }
    return 0;
}

int16_t file_delete(const char* path) {
    host_clear_reason();
    host::Selection& selection = host::file_layer().selection;
    host::Place place;
    if (const Error error = place.locate(path, true)) {
        host::fail(host::syscalls().subject(path), error);
        return -1;
    }
    // The selected file under the name a rename of this conversion gave it is its old data, the
    // conversion's last step; any other name is looked at first.
    const bool known =
        place.selected && !selection.moved_to.empty() && place.name == selection.moved_to;
    if (known && selection.opened) {
        FileInfo now;
        const Error error = host::syscalls().status_at(place.directory, place.name, now);
        if (error || now.identity != selection.seen.identity) {
            host::fail(host::subject_of(path, place),
                       error ? error : host::with_text("not the old data of the file"));
            return -1;
        }
    }
    if (const Error error = host::syscalls().remove(place.directory, place.name,
                                                    known ? nullptr : host::removable_plain_file)) {
        host::fail(host::subject_of(path, place), error);
        return -1;
    }
    if (known) {
        host::unlock_selection();
    }
    return 0;
}

uint8_t* list_storage(StorageSize bytes) {
    host::FileLayer& layer = host::file_layer();
    host::Syscalls& calls = host::syscalls();
    if (layer.storage == nullptr || bytes > layer.reserved) {
        size_t size = layer.storage == nullptr ? host::STORAGE_FIRST : layer.reserved;
        while (size < bytes) {
            if (size > std::numeric_limits<size_t>::max() / 2) {
                return nullptr;
            }
            size *= 2;
        }
        uint8_t* moved = layer.storage == nullptr
                             ? calls.reserve(size)
                             : calls.regrow(layer.storage, layer.reserved, layer.usable, size);
        if (moved == nullptr) {
            return nullptr;
        }
        layer.storage = moved;
        layer.reserved = size;
    }
    if (bytes > layer.usable) {
        size_t wanted = (bytes + host::STORAGE_STEP - 1) / host::STORAGE_STEP * host::STORAGE_STEP;
        if (wanted > layer.reserved) {
            wanted = layer.reserved;
        }
        if (!calls.commit(layer.storage + layer.usable, wanted - layer.usable)) {
            return nullptr;
        }
        layer.usable = wanted;
    }
    return layer.storage;
}

// The hosts' file operations over their system-call table (see host_files.h): the record, the
// selection of a conversion, the handles and the list storage. The conversion's own steps, from
// the making of its copy to the drop of the old data, are in host_steps.cpp.
//
// A conversion is held in the directory that was searched: file_select opens that directory
// once (or keeps the one of the file before, when it is the same), checks that the path still
// names it, and every operation on a name in it until the next file_select acts relative to that
// handle. A directory swapped for another, or for a link to another, after the search is then
// never written in. The file opened is checked to be the one found. A rewrite in place takes no
// lock: it makes no name, and two of one file write the same bytes.
#include "platform/host/host_files.h"

#include <cstring>
#include <limits>

#include "platform/host/host_console.h"
#include "platform/host/host_files_parts.h"
#include "platform/host/host_run.h"
#include "platform/names.h"

namespace host {

namespace {

Syscalls& table() {
    static Syscalls calls = native_syscalls();
    return calls;
}

Identity identity_part(const uint8_t* bytes) {
    Identity identity;
    std::memcpy(identity.data(), bytes, IDENTITY_PART_SIZE);
    return identity;
}

void release_selection() {
    parts::unlock_selection();
    if (file_layer().selection.held) {
        table().close_directory(file_layer().selection.directory);
    }
    file_layer().selection = Selection{};
}

OpenFile* record_of(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= file_layer().files.size() ||
        !file_layer().files[static_cast<size_t>(handle)].open) {
        return nullptr;
    }
    return &file_layer().files[static_cast<size_t>(handle)];
}

bool is_replacement(const Identity& found, const Identity& now) {
    const auto known = file_layer().replacements.find(found);
    return known != file_layer().replacements.end() && known->second == now;
}

// The last steps of the copy before its close: its rights where they were kept for its close,
// its length where it ends in holes, what its writes took away, the flush, and the look that
// tells the steps after which file it is. False after a failure, with the reason kept.
bool finish_created(OpenFile* file) {
    const Syscalls& calls = table();
    Selection& selection = file_layer().selection;
    bool closed = true;
    if (file->rights_due) {
        if (const Error error =
                calls.give_rights(file->rights_source, file->info, file->native, file->inherited)) {
            // As a copy that could not be given its rights at its create: it goes.
            parts::fail(file->subject, error);
            calls.remove(selection.directory, file->name, nullptr);
            closed = false;
        }
        if (file->source_kept) {
            const Error error = calls.close_file(file->rights_source);
            if (error && closed) {
                parts::fail(std::string(), error);
                closed = false;
            }
        }
    }
    // Holes at the end of the copy make no data: its length is given.
    if (file->holes) {
        if (const Error error = calls.set_length(file->native, file->end)) {
            parts::fail(std::string(), error);
            closed = false;
        }
    }
    // After the last change of the copy, which may have taken away what it was given.
    if (closed && calls.restore_rights != nullptr) {
        if (const Error error = calls.restore_rights(file->native, file->info)) {
            parts::fail(std::string(), error);
            closed = false;
        }
    }
    // The safety of a conversion through temporary files rests on the new copy being on
    // the disk before it replaces the file.
    if (const Error error = calls.flush(file->native)) {
        parts::fail(std::string(), error);
        closed = false;
    }
    // The steps after hold the copy to what it is now: without that, it takes no file's place.
    FileInfo info;
    if (closed) {
        if (const Error error = calls.status_of(file->native, info)) {
            parts::fail(std::string(), error);
            closed = false;
        } else if (file->name == selection.copy_name) {
            selection.copy_closed = true;
            selection.copy = info.identity;
        }
    }
    return closed;
}

} // namespace

namespace parts {

void fail(const std::string& subject, const Error& error) {
    set_reason(subject, error);
}

void fail(const std::string& subject, Fault fault) {
    set_reason(subject, Error{fault, 0, nullptr});
}

Error with_text(const char* text) {
    return Error{Fault::other, 0, text};
}

void unlock_selection() {
    Selection& selection = file_layer().selection;
    if (selection.locked) {
        if (selection.locked_copy) {
            table().unlock_file(selection.lock);
        } else {
            table().unlock_directory(selection.lock);
        }
        selection.locked = false;
        selection.locked_copy = false;
    }
    if (selection.source_locked) {
        table().unlock_file(selection.source_lock);
        selection.source_locked = false;
    }
}

FileHandle remember(Native native, const FileInfo& info, bool created, bool reading) {
    size_t slot = 0;
    while (slot < file_layer().files.size() && file_layer().files[slot].open) {
        ++slot;
    }
    if (slot == file_layer().files.size()) {
        file_layer().files.emplace_back();
    }
    OpenFile& file = file_layer().files[slot];
    file = OpenFile{};
    file.native = native;
    file.open = true;
    file.created = created;
    file.reading = reading;
    file.order = ++file_layer().opened_so_far;
    file.info = info;
    return static_cast<FileHandle>(slot);
}

const OpenFile* rights_source() {
    const OpenFile* source = nullptr;
    for (const OpenFile& file : file_layer().files) {
        if (file.open && file.reading && (source == nullptr || file.order > source->order)) {
            source = &file;
        }
    }
    return source;
}

Place::~Place() {
    if (owned_) {
        table().close_directory(directory);
    }
}

Error Place::locate(const char* path, bool existing) {
    const size_t end = names::directory_prefix_length(path, is_path_separator, HAS_DRIVE_LETTERS);
    const std::string prefix(path, end);
    name.assign(path + end);
    if (name.empty()) {
        return Error{Fault::invalid, 0, nullptr};
    }
    const Selection& selection = file_layer().selection;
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

bool Place::is_selected_file() const {
    return selected && name == file_layer().selection.name;
}

std::string subject_of(const char* path, const Place& place) {
    return place.is_selected_file() ? std::string() : table().subject(path);
}

} // namespace parts

bool unchanged(const FileInfo& now, const FileInfo& seen) {
    return now.plain && now.identity == seen.identity && now.size == seen.size &&
           now.changed == seen.changed && now.changed_fraction == seen.changed_fraction &&
           now.written == seen.written;
}

bool unchanged_since_open(FileHandle handle) {
    host_clear_reason();
    const OpenFile* file = record_of(handle);
    FileInfo now;
    if (file == nullptr) {
        parts::fail(std::string(), Fault::bad_handle);
        return false;
    }
    if (const Error error = table().status_of(file->native, now)) {
        parts::fail(std::string(), error);
        return false;
    }
    if (!unchanged(now, file->info)) {
        parts::fail(std::string(), parts::with_text("the file changed while it was read"));
        return false;
    }
    return true;
}

Syscalls& syscalls() {
    return table();
}

FileLayer& file_layer() {
    return run().files;
}

void reset_file_layer() {
    release_selection();
    for (OpenFile& file : file_layer().files) {
        if (file.open) {
            table().close_file(file.native);
        }
    }
    file_layer().files.clear();
    file_layer().opened_so_far = 0;
    file_layer().replacements.clear();
    // The storage stays reserved: the FileList may still point into it.
}

void set_reason(const std::string& subject, const Error& error) {
    const std::string text = !error.text.empty() ? error.text.str() : table().describe(error);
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
    host::parts::unlock_selection();

    // The directory of the file before stays held when it is the same; the path must still lead
    // there.
    host::Identity now;
    if (layer.selection.held && layer.selection.directory_identity == directory) {
        const Error error = calls.directory_identity(prefix, now);
        if (error) {
            host::parts::fail(prefix, error);
            host::release_selection();
            return -1;
        }
    } else {
        host::release_selection();
        host::Native handle = 0;
        bool gives_rights = false;
        const Error error = calls.open_directory(prefix, handle, now, gives_rights);
        if (error) {
            host::parts::fail(prefix, error);
            return -1;
        }
        layer.selection.held = true;
        layer.selection.directory = handle;
        layer.selection.directory_identity = now;
        layer.selection.gives_rights = gives_rights;
    }
    if (now != directory) {
        host::parts::fail(calls.subject(prefix.empty() ? std::string(".") : prefix),
                          host::parts::with_text("the directory is not the one that was searched"));
        host::release_selection();
        return -1;
    }
    // The file itself is checked where it is opened, before anything is made or renamed.
    layer.selection.prefix = prefix;
    layer.selection.name.assign(path + end);
    layer.selection.found = host::identity_part(identity + host::IDENTITY_PART_SIZE);
    // No step of a conversion is done yet.
    layer.selection.opened = false;
    layer.selection.waited = false;
    layer.selection.copy_name.clear();
    layer.selection.copy_closed = false;
    layer.selection.moved_to.clear();
    layer.selection.copy_renamed = false;
    layer.selection.copy_in_place = false;
    return 0;
}

FileHandle file_open(const char* path, uint8_t mode) {
    host_clear_reason();
    host::FileLayer& layer = host::file_layer();
    if (mode != OPEN_READ && mode != OPEN_READ_WRITE) {
        host::parts::fail(std::string(), Fault::invalid);
        return -1;
    }
    host::parts::Place place;
    if (const Error error = place.locate(path, true)) {
        host::parts::fail(std::string(), error);
        return -1;
    }
    host::Native native = 0;
    FileInfo info;
    if (const Error error = host::syscalls().open_file(place.directory, place.name,
                                                       mode == OPEN_READ_WRITE, native, info)) {
        host::parts::fail(host::parts::subject_of(path, place), error);
        return -1;
    }
    if (place.is_selected_file()) {
        if (info.identity != layer.selection.found &&
            !host::is_replacement(layer.selection.found, info.identity)) {
            host::syscalls().close_file(native);
            host::parts::fail(std::string(), host::parts::with_text("not the file that was found"));
            return -1;
        }
        layer.selection.opened = true;
        layer.selection.seen = info;
    }
    return host::parts::remember(native, info, false, mode == OPEN_READ);
}

int16_t file_close(FileHandle handle) {
    host_clear_reason();
    host::Syscalls& calls = host::syscalls();
    OpenFile* file = host::record_of(handle);
    if (file == nullptr) {
        host::parts::fail(std::string(), Fault::bad_handle);
        return -1;
    }
    bool closed = true;
    if (!file->created) {
        // The source of a copy whose rights are still to come stays open for them, until then.
        for (OpenFile& copy : host::file_layer().files) {
            if (copy.open && copy.rights_due && copy.rights_source == file->native) {
                copy.source_kept = true;
                *file = OpenFile{};
                return 0;
            }
        }
    }
    if (file->created) {
        closed = host::finish_created(file);
    } else if (file->rewritten && calls.restore_rights != nullptr) {
        // The writes in place took away what the file had as they take it from a copy.
        if (const Error error = calls.restore_rights(file->native, file->info)) {
            host::parts::fail(std::string(), error);
            closed = false;
        }
    }
    const host::Native native = file->native;
    *file = OpenFile{};
    if (const Error error = calls.close_file(native)) {
        if (closed) {
            host::parts::fail(std::string(), error);
        }
        closed = false;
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
        host::parts::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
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
            host::parts::fail(std::string(), error);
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
        host::parts::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
        return -1;
    }
    size_t done = 0;
    while (done < count) {
        size_t put = 0;
        const Error error = calls.write_at(file->native, static_cast<const uint8_t*>(buffer) + done,
                                           count - done, file->position, put);
        if (error || put == 0) {
            host::parts::fail(std::string(), error ? error : Error{Fault::full, 0, nullptr});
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
        host::parts::fail(std::string(), Fault::invalid);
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
        host::parts::fail(std::string(), file == nullptr ? Fault::bad_handle : Fault::invalid);
        return -1;
    }
    // A rewrite in place seeks back to the end of the block it read short: that is still the
    // end, which needs no read to find.
    file->at_end = file->at_end && offset == file->info.size;
    file->position = offset;
    return static_cast<SeekResult>(offset);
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

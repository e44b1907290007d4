// The file layer of the hosts, written once: the file operations of platform.h, the FileList's
// storage and the reading of a reply line (host_files.cpp), and the steps of a conversion
// (host_steps.cpp), over a small table of system calls that each host backend supplies (POSIX,
// Windows). What is truly a backend's own stays behind the table: its
// directory handles, how a name becomes a path, its rights and ACLs, its error texts.
//
// The layer's state is one explicit record, FileLayer: the conversion under way (the directory
// held, the file selected and what file_open saw of it, the names its renames gave), the open
// handles, the files already replaced by their copies, the list storage. The logic's signatures
// stay those of platform.h (QUIB.COM builds from the same sources); what a call needs beyond its
// arguments is read from this record, and platform.h says which part of it.
//
// The table is what a test overrides (host::syscalls()): each entry is one system operation,
// so a test can fail any call of a run in turn, see the order of the calls, or answer as a file
// system the machine does not have would (a rename flag refused).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace host {

// A backend's handle on an open directory or file (a descriptor, a HANDLE, a record's address).
using Native = intptr_t;

// Half of a find's identity: the volume or device and the file index or inode of one entry.
constexpr size_t IDENTITY_PART_SIZE = 16;
static_assert(2 * IDENTITY_PART_SIZE == FILE_IDENTITY_SIZE, "a directory, then a file");
using Identity = std::array<uint8_t, IDENTITY_PART_SIZE>;

// How a system call failed, as far as the shared layer must tell the cases apart.
enum class Fault : uint8_t {
    none,
    exists,      // the name is taken
    missing,     // no entry bears the name
    unsupported, // the call or a flag of it is not supported here (a rename without replacing)
    refused,     // the entry is not one the call may act on (remove: `allowed` said no)
    denied,      // refused by the layer itself: a write-protected source, a bad mode
    full,        // a write that wrote nothing
    bad_handle,  // a handle that is not open
    invalid,     // an argument out of range
    busy,        // a lock another holds, asked for without waiting
    other,
};

// A reason in words of the layer's or the backend's own, owned by the error that carries it: a
// later call never rewrites it. Empty (from nullptr too) where the system's code says it all.
// Made from a literal or a built string alike, as an Error's third member is written.
class Text {
  public:
    Text() = default;
    Text(const char* text) : text_(text != nullptr ? text : "") {}
    Text(std::string text) : text_(std::move(text)) {}
    bool empty() const { return text_.empty(); }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

// A failed call: its kind, the system's own code (errno, GetLastError) where it has one, or a
// reason of the backend's own words instead.
struct Error {
    Fault fault = Fault::none;
    uint32_t code = 0;
    Text text;
    explicit operator bool() const { return fault != Fault::none; }
};

// What the layer knows of a file from one look at it.
struct FileInfo {
    Identity identity{};
    bool plain = false;     // a plain file: not a directory, link, device or reparse point
    bool read_only = false; // write-protected where that stops a conversion (Windows)
    uint32_t links = 1;
    uint64_t size = 0;
    // What tells that the file changed: its change time (seconds and the part below) and its
    // time of last write, in the host's own units.
    int64_t changed = 0;
    int64_t changed_fraction = 0;
    int64_t written = 0;
    // The rights a copy takes from it, where the host has them in these terms (POSIX).
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    // Its file capabilities (POSIX: security.capability), which every write takes away: read
    // where the layer gives them back (a file opened for writing, a copy given its rights).
    std::string capabilities;
};

// May `info`'s entry be removed? (For Syscalls::remove.)
using RemoveCheck = bool (*)(const FileInfo& info);

// The system calls of a host. Every entry is set by the backend unless it says "may be null".
// An Error{} (fault none) is success.
struct Syscalls {
    // --- Directories. `prefix` is a FileList path's directory prefix (through its last
    // separator, a drive, or "" for the current directory), as the user typed it.

    // Opens the directory `prefix` names, with its identity and whether files made in it start
    // with rights of their own from it (a POSIX default ACL).
    Error (*open_directory)(const std::string& prefix, Native& directory, Identity& identity,
                            bool& gives_rights);
    // The identity of the directory `prefix` names now, without opening it.
    Error (*directory_identity)(const std::string& prefix, Identity& identity);
    void (*close_directory)(Native directory);
    // The spelling on disk of `name` in `directory` when it does not exist as typed (a host whose
    // names are case-sensitive); may be null.
    void (*spell_as_on_disk)(Native directory, std::string& name);

    // --- Files in a directory, never through a link.

    // Opens the existing plain file `name` for reading, or reading and writing; anything else
    // under the name is refused with the backend's own reason.
    Error (*open_file)(Native directory, const std::string& name, bool write, Native& file,
                       FileInfo& info);
    // Creates `name` as a new file for writing; a name taken is Fault::exists. `private_start`:
    // open to its owner alone until give_rights.
    Error (*create_file)(Native directory, const std::string& name, bool private_start,
                         Native& file);
    // Looks at the entry `name` itself (a link is not followed).
    Error (*status_at)(Native directory, const std::string& name, FileInfo& info);
    // Looks at an open file.
    Error (*status_of)(Native file, FileInfo& info);
    // Gives the new file `copy` the rights of `source` (open as `source_file`), and keeps in
    // `source` what of them the copy's writes take away, for restore_rights; `inherited`: the
    // copy may have rights of its own from its directory, which must go. May be null.
    Error (*give_rights)(Native source_file, FileInfo& source, Native copy, bool inherited);
    // Gives `copy` again what its writes took from it (the set-id bits) before it is flushed.
    // May be null.
    Error (*restore_rights)(Native copy, const FileInfo& source);
    // One read or write at `offset`: `done` bytes, 0 from a read at the end. Interruptions are
    // the backend's to retry.
    Error (*read_at)(Native file, void* buffer, size_t count, uint64_t offset, size_t& done);
    Error (*write_at)(Native file, const void* buffer, size_t count, uint64_t offset, size_t& done);
    // Starts the writeback of `length` bytes from `offset` without waiting. May be null.
    void (*start_writeback)(Native file, uint64_t offset, uint64_t length);
    // Gives the file `length` bytes, those past its data reading as zeros that take no room on
    // disk. May be null (a host without holes: file_write_hole writes the zeros).
    Error (*set_length)(Native file, uint64_t length);
    // Waits until the file's data is on the disk.
    Error (*flush)(Native file);
    Error (*close_file)(Native file);
    // Renames without replacing: a `to` that exists is Fault::exists; a file system that cannot
    // rename so is Fault::unsupported.
    Error (*rename_no_replace)(Native from_directory, const std::string& from, Native to_directory,
                               const std::string& to);
    // Makes `to` a second name of `from`, never replacing; may be null where the host has no
    // hard links (then no rename falls back to it). Fault::unsupported where the file system
    // refuses hard links.
    Error (*link)(Native from_directory, const std::string& from, Native to_directory,
                  const std::string& to);
    // Renames as the file system can, which may replace a `to` that exists: only ever called
    // under the directory's lock, once `to` was seen to be free. May be null.
    Error (*rename_plain)(Native from_directory, const std::string& from, Native to_directory,
                          const std::string& to);
    // Takes the exclusive lock of the directory held open as `directory` (whose identity is
    // `identity`) among the runs of quib, held as `lock`: with `wait`, when it is free; without,
    // Fault::busy at once while another run holds it. Fault::unsupported where it cannot be had.
    // May be null (a host whose conversions lock their copies instead: lock_file).
    Error (*lock_directory)(Native directory, const Identity& identity, bool wait, Native& lock);
    void (*unlock_directory)(Native lock);

    // --- The conversions' copies: made without a name, locked, then named. All may be null.

    // Creates a new file without a name in `directory`, for reading and writing, open to its
    // owner alone; Fault::unsupported where the file system cannot.
    Error (*create_unnamed)(Native directory, Native& file);
    // Gives the file made by create_unnamed the name `name` in `directory`, never replacing (a
    // name taken is Fault::exists).
    Error (*name_unnamed)(Native file, Native directory, const std::string& name);
    // Takes the exclusive lock of the open file `file`, held as `lock` (a handle of its own: the
    // lock outlives the file's close, and goes with the process): with `wait`, when it is free;
    // without, Fault::busy at once while another holds it. Any other fault: no lock here.
    Error (*lock_file)(Native file, bool wait, Native& lock);
    void (*unlock_file)(Native lock);
    // True when the file `info` describes is the running user's own and open to nobody else:
    // a copy that another run of this user is making, when it is locked.
    bool (*own_and_private)(const FileInfo& info);

    // --- The texts of --into. All may be null.

    // Gives the file `file` the permission bits of `mode` (owner, group, others) as far as the
    // process's umask allows, never more.
    Error (*set_permissions)(Native file, uint32_t mode);
    // Arranges that an interruption of the run (SIGINT, SIGTERM, SIGHUP; Ctrl-C, a console
    // closed) removes the entry `name` in `directory`, held open as `file` (closed first where
    // the host cannot remove an open file), before the run ends; an empty `name` takes that back.
    void (*remove_on_interrupt)(Native directory, const std::string& name, Native file);
    // `name` with its case folded as the host matches names (two names with one folding name
    // one file); null: ASCII letters alone.
    std::string (*folded_name)(const std::string& name);
    // True when the host reads `name` as a device's (Windows: NUL, CON, AUX.DOC, COM1.txt).
    bool (*is_device_name)(const std::string& name);

    // Removes the entry `name`, exactly the one `allowed` was asked about (Fault::refused when
    // it says no); with `allowed` null, without looking at it first.
    Error (*remove)(Native directory, const std::string& name, RemoveCheck allowed);

    // --- Memory: address space reserved without memory behind it, then made usable.
    uint8_t* (*reserve)(size_t bytes);
    bool (*commit)(uint8_t* start, size_t bytes);
    // Moves a reservation of `reserved` bytes at `start`, whose first `usable` bytes are usable,
    // to a new one of `size` bytes whose first `usable` bytes are usable and hold what those
    // held; the old one is given up. nullptr when it cannot be had: the old one is then as it was.
    uint8_t* (*regrow)(uint8_t* start, size_t reserved, size_t usable, size_t size);

    // --- Standard input, where it is not a console: up to `count` bytes, `done` 0 at its end.
    Error (*read_input)(void* buffer, size_t count, size_t& done);

    // --- Reasons: the text of an error, and how a reason names a file other than the one being
    // converted (the path as given, or its last part).
    std::string (*describe)(const Error& error);
    std::string (*subject)(const std::string& path);
};

// The table the layer calls: the backend's own until a test changes an entry. Each backend
// defines native_syscalls().
Syscalls& syscalls();
const Syscalls& native_syscalls();

// One open handle of the layer.
struct OpenFile {
    Native native = 0;
    bool open = false;
    bool created = false;  // by copy_create: the conversion's copy, flushed at its close
    bool reading = false;  // opened with OPEN_READ: the source of a new copy's rights
    uint64_t order = 0;    // when it was opened, to find the last one opened for reading
    FileInfo info;         // as it was at the open; for a created file, its source's rights
    uint64_t position = 0; // the file pointer: reads and writes are positioned
    bool at_end = false;   // the last read ended short at the size seen at the open
    uint64_t written = 0;  // created: bytes written, and where the writeback has reached
    uint64_t writeback_from = 0;
    std::string name;       // created in the selected directory: its name there
    bool rewritten = false; // and written in
    bool holes = false;     // created: file_write_hole left holes, the file is `end` bytes long
    uint64_t end = 0;
    // created: the rights of its source, open as `rights_source`, are given at its close
    bool rights_due = false;
    Native rights_source = 0;
    bool inherited = false;   // and it may have rights of its own from its directory
    bool source_kept = false; // the source's handle, closed by the logic, is this one's to close
    std::string subject;      // how a reason names it
};

// The conversion under way, from file_select to the next one: what is held, and which of its
// steps (files.h) are done, with what each left for the checks of the next.
struct Selection {
    bool held = false;
    Native directory = 0; // the directory searched, held open
    Identity directory_identity{};
    bool gives_rights = false;  // files made in it start with rights of their own
    std::string prefix;         // the FileList's spelling of it
    std::string name;           // the selected file's own name in it
    Identity found{};           // the file the search found
    bool opened = false;        // file_open has seen the selected file
    FileInfo seen;              // and what it saw
    bool locked = false;        // the conversions' lock is held, as `lock`
    bool locked_copy = false;   // that lock is the copy's (lock_file), not the directory's
    bool waited = false;        // the copy was made after another run's copy was waited for
    bool source_locked = false; // the file copied is locked too, as `source_lock`
    Native source_lock = 0;
    Native lock = 0;
    std::string copy_name;    // copy_create made the copy under this name
    bool copy_closed = false; // and its close committed it: it is `copy`
    Identity copy{};
    std::string moved_to;       // file_move_aside moved the selected file to this name
    bool copy_renamed = false;  // copy_put_in_place gave the copy the file's name
    bool copy_in_place = false; // and saw the copy under it
};

// The state of the file layer for one run.
struct FileLayer {
    Selection selection;
    std::vector<OpenFile> files; // indexed by FileHandle; a closed one's slot is reused
    uint64_t opened_so_far = 0;
    // Each file found and since replaced by its converted copy, with that copy: a FileList that
    // names one file twice finds the copy under the name the second time.
    std::map<Identity, Identity> replacements;
    // The FileList's storage: one reservation at a time, made usable in steps.
    uint8_t* storage = nullptr;
    size_t reserved = 0;
    size_t usable = 0;
};

// The file layer's part of the run's record (host::Run, host_run.h). reset_file_layer() closes
// what it holds and starts it afresh, its storage kept (tests; reset_run does it too).
FileLayer& file_layer();
void reset_file_layer();

// The list storage: a first reservation of STORAGE_FIRST bytes, moved to one twice as large
// whenever the list outgrows it, made usable a step at a time. A reservation counts against a
// limit of address space (ulimit -v) as memory would: none is made beyond twice what is held.
constexpr size_t STORAGE_FIRST = size_t{4} << 20;
constexpr size_t STORAGE_STEP = size_t{1} << 20;

// A created file's writeback is started every WRITEBACK_STEP bytes, so the flush at its close
// waits for little more than the last step instead of the whole file.
constexpr uint64_t WRITEBACK_STEP = uint64_t{4} << 20;

// True when `now` shows the same plain file as `seen`, unchanged: same identity, size, change
// time and time of last write.
bool unchanged(const FileInfo& now, const FileInfo& seen);

// True when the file open as `handle` is as it was at its open; false (with the reason "the
// file changed while it was read", or the look's own failure) when not. A reading run asks this
// after the last read of a document, before anything is made of it.
bool unchanged_since_open(FileHandle handle);

// Renames without replacing. Where the file system takes no such rename (NFS, some FUSE file
// systems) it is a hard link to the new name and the removal of the old one; where it has no
// hard links either (exFAT and FAT through FUSE), with `locked` (the caller holds a lock that
// excludes every other run of quib that could take `to`), a plain rename once `to` is seen to be
// free; else the rename's refusal.
Error rename_without_replacing(Native from_directory, const std::string& from, Native to_directory,
                               const std::string& to, bool locked);

// Keeps `error` as failure_reason(), after "SUBJECT: " where `subject` is not empty.
void set_reason(const std::string& subject, const Error& error);

// One reply from redirected standard input: its first byte, the rest of its line read and
// dropped (a line end alone answers with that line end); -1 at the end of the input. A read that
// fails ends the run (read_error).
int16_t read_reply_line();

// Ends the run for a reply that could not be read from `source`: "quib: read error: SOURCE:
// REASON", status 2. A failed read is no answer, and is never taken for a no.
[[noreturn]] void read_error(const char* source, const Error& error);

} // namespace host

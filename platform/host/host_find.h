// The find service shared by the hosts: find_first, find_next and found_identity are
// implemented once (split the pattern, enumerate its directory, match each name with the DOS
// matcher, leave out what DOS never reports, fill FindData, pack the DOS date and time) over the
// table of directory access (FindCalls) that each host backend fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/dos_wildcard.h"
#include "platform/platform.h"

namespace host {

// One directory entry as the backend sees it.
struct Entry {
    std::string name;      // as the file system spells it, UTF-8
    uint8_t attribute = 0; // DOS bits: ATTR_DIRECTORY (also a link to a directory),
                           // ATTR_READ_ONLY, ATTR_HIDDEN (a dot name), ATTR_SYSTEM (a device,
                           // FIFO, socket, a link that is not to a directory, a reparse point)
    // For a system entry, where the backend can tell: why a name typed for it selects nothing
    // ("not a regular file (a FIFO)", "a symbolic link, which quib does not follow"): a literal,
    // which names nothing, so it outlives the entry and needs no escaping.
    const char* refusal = nullptr;
    uint64_t size = 0;
    int64_t modified = 0;                      // seconds since 1970-01-01 UTC
    uint8_t identity[FILE_IDENTITY_SIZE] = {}; // the directory's identity, then the entry's
};

// A directory open for a search; its body is the backend's own.
struct Directory;

// The directory access of a host, a table that each backend fills (native_find_calls) and that
// a test may change entry by entry (find_calls): the shared search calls the backend only
// through it. Every entry is set. Each failure keeps its reason (host_set_reason in
// host_console.h), naming the directory or entry concerned.
struct FindCalls {
    // Opens the directory `path` names (a prefix of a search pattern through its last
    // separator, or "" for the current directory), as the user typed it: names matched in any
    // case where the host is case-sensitive. The directory, or nullptr with a DOS error code in
    // `error` (ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE, ERROR_ACCESS_DENIED).
    Directory* (*open_directory)(const std::string& path, int16_t& error);

    // Looks up `name` in `directory`: its exact spelling first, then, `in_any_case`, in any
    // case (its ? and * are characters of it, and a name that holds them is looked up only as
    // spelled). 0 with `entry` filled, ERROR_NO_MORE_FILES when there is none, or
    // ERROR_READ_FAULT.
    int16_t (*look_up)(Directory* directory, const std::string& name, Entry& entry,
                       bool in_any_case);

    // The next entry of `directory` in its own order ("." and ".." may come too). 0 with
    // `entry` filled, ERROR_NO_MORE_FILES at the end, or ERROR_READ_FAULT when the directory
    // could not be read on or an entry could not be examined (one that vanished meanwhile is
    // passed over). `pattern` is the last part of the search pattern: a backend that must
    // examine each entry with a call of its own (POSIX) passes over the names
    // dos_wildcard_match refuses without examining them, so an entry the search does not ask
    // for neither costs a call nor fails it; a backend whose listing already describes each
    // entry may ignore it (the shared loop matches every name again). A dot name may be given
    // as hidden without being examined.
    int16_t (*read_entry)(Directory* directory, const char* pattern, Entry& entry);

    void (*close_directory)(Directory* directory);

    // True when `entry` is the file that this run's standard output or standard error writes
    // to.
    bool (*is_own_output)(const Entry& entry);

    // True when `entry` is the program this run is running (by device and inode on POSIX, by
    // the module's file on Windows): converted, the next start of it would fail.
    bool (*is_own_program)(const Entry& entry);

    // True when the characters `a` and `b` (code points that differ, not both ASCII) name the
    // same letter in another case, as the host's file system compares names.
    bool (*same_letter)(uint32_t a, uint32_t b);
};

// The table the find service calls: the backend's own until a test changes an entry. Each
// backend defines native_find_calls().
FindCalls& find_calls();
const FindCalls& native_find_calls();

// The backend's own functions, which native_find_calls() puts in the table: each as the entry
// of its name promises.
namespace native_find {
Directory* open_directory(const std::string& path, int16_t& error);
int16_t look_up(Directory* directory, const std::string& name, Entry& entry, bool in_any_case);
int16_t read_entry(Directory* directory, const char* pattern, Entry& entry);
void close_directory(Directory* directory);
bool is_own_output(const Entry& entry);
bool is_own_program(const Entry& entry);
bool same_letter_on_disk(uint32_t a, uint32_t b);
} // namespace native_find

// find_calls().same_letter, for NAMES.
bool same_letter(uint32_t a, uint32_t b);

// How the hosts match names: `?` is one character, and case is the file system's.
inline constexpr NameRule NAMES{true, &same_letter, true};

} // namespace host

// File operations over the Win32 wide API, with what the conversion relies on: only plain files
// are opened (never a directory, a device or a reparse point), the new copy is always a new file
// (CREATE_NEW), a created file is flushed at its close, a rename never replaces a file, and
// between file_select and the next one the files touched are those of the directory searched.
//
// The directory of a conversion is held open from file_select on without FILE_SHARE_DELETE, so
// that it cannot be renamed, moved or deleted while the conversion works in it by path; the
// file being read is opened without FILE_SHARE_WRITE, so nothing changes it while it is copied.
//
// Access rights: the copy is a normal file with the rights it inherits from its directory, as
// every new Windows file has; the old file's own security descriptor is not carried over. So a
// read-only file is not converted: its copy would not be write-protected.

// The logic's headers come before <windows.h>, whose ERROR_ macros would otherwise take the
// place of the logic's constants of the same names and values.
#include "platform/host/host_console.h"
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "windows_system.h"

namespace {

struct FileRecord {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool created = false; // by file_create: its data is flushed to the disk at its close
    bool reading = false; // opened with OPEN_READ: the file the next copy is made from
};

// Indexed by FileHandle; a closed handle leaves its slot empty for the next open.
std::vector<FileRecord> open_files;

// The conversion under way: from file_select until the next one.
struct Selection {
    HANDLE directory = INVALID_HANDLE_VALUE;
    std::wstring file;                                  // the selected file, as the API names it
    uint8_t found[FILE_IDENTITY_SIZE] = {};             // what the search found
    uint8_t file_identity[windows::IDENTITY_PART] = {}; // the file now expected under the name
    bool copied = false;                                // file_create made the copy below
    uint8_t copy_identity[windows::IDENTITY_PART] = {};
    // What file_open saw of the file when it opened it for reading.
    bool seen = false;
    uint64_t size = 0;
    int64_t change_time = 0;
    int64_t write_time = 0;
    // The file open for reading is write-protected, so its copy may not replace it.
    bool source_read_only = false;
};
Selection selection;

// The files this run put in place of files it found, so that a file listed twice (a wildcard
// and its own name) is known again after its first conversion replaced it.
struct Replacement {
    uint8_t found[FILE_IDENTITY_SIZE];
    uint8_t now[windows::IDENTITY_PART];
};
std::vector<Replacement> replacements;

Replacement* replacement_of(const uint8_t* found) {
    for (Replacement& replacement : replacements) {
        if (std::memcmp(replacement.found, found, FILE_IDENTITY_SIZE) == 0) {
            return &replacement;
        }
    }
    return nullptr;
}

FileHandle add_handle(HANDLE handle, bool created, bool reading) {
    size_t slot = 0;
    while (slot < open_files.size() && open_files[slot].handle != INVALID_HANDLE_VALUE) {
        ++slot;
    }
    if (slot == open_files.size()) {
        open_files.emplace_back();
    }
    open_files[slot] = FileRecord{handle, created, reading};
    return static_cast<FileHandle>(slot);
}

FileRecord* record_of(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= open_files.size() ||
        open_files[static_cast<size_t>(handle)].handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return &open_files[static_cast<size_t>(handle)];
}

// The reason's subject for a failure on `path`: its name, unless it is the file being
// converted, whose path the message already gives.
std::string subject_of(const char* path, const std::wstring& host) {
    if (!selection.file.empty() && host == selection.file) {
        return std::string();
    }
    return windows::last_part(path);
}

// True when `handle`, opened by `host`, is a plain file under that very name: not a directory,
// a device or a reparse point, nor a link that wine followed.
bool is_plain_file(HANDLE handle, const std::wstring& host, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                     FILE_ATTRIBUTE_DEVICE)) == 0 &&
           windows::opened_by_own_name(handle, host);
}

// Opens the entry itself (a reparse point is not followed) for `access`, sharing `share`.
HANDLE open_entry(const std::wstring& host, DWORD access, DWORD share, DWORD flags = 0) {
    return CreateFileW(host.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// FileDispositionInfoEx (Windows 10 1607 on), which the headers declare only for later targets.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool same_file(const BY_HANDLE_FILE_INFORMATION& info, const uint8_t* identity) {
    uint8_t seen[windows::IDENTITY_PART];
    windows::put_identity(seen, info);
    return std::memcmp(seen, identity, windows::IDENTITY_PART) == 0;
}

// The times and size that tell whether a file changed.
bool stamp_of(HANDLE handle, uint64_t& size, int64_t& change_time, int64_t& write_time) {
    FILE_BASIC_INFO basic;
    LARGE_INTEGER length;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handle, &length)) {
        return false;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    change_time = basic.ChangeTime.QuadPart;
    write_time = basic.LastWriteTime.QuadPart;
    return true;
}

// Deletes the entry open as `handle`, exactly that one. The POSIX form takes the name away at
// once even while another process holds the file open; where the system lacks it, the name
// goes when the last handle closes, and until then nothing new can be made under it.
bool delete_open_entry(HANDLE handle) {
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(handle, DISPOSITION_INFO_EX, &now, sizeof now)) {
        return true;
    }
    // Older systems and wine refuse the class (wine without an error code): the plain form.
    FILE_DISPOSITION_INFO on_close{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &on_close, sizeof on_close);
}

// Removes a leftover new copy: a plain file with no other names. Anything else under the name
// (a directory, a link, a file with other links) is left alone, and the create then fails.
bool remove_leftover(const std::wstring& host) {
    HANDLE handle = open_entry(host, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool removed = is_plain_file(handle, host, info) && info.nNumberOfLinks == 1 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 &&
                         delete_open_entry(handle);
    CloseHandle(handle);
    return removed;
}

} // namespace

int16_t file_select(const char* path, const uint8_t* identity) {
    if (selection.directory != INVALID_HANDLE_VALUE) {
        CloseHandle(selection.directory);
    }
    selection = Selection{};
    const std::string prefix = windows::prefix_of(path);
    const std::wstring directory_host = windows::host_path(prefix);
    // Shared for reading and writing, not for deleting: the directory stays where it is.
    HANDLE directory = directory_host.empty()
                           ? INVALID_HANDLE_VALUE
                           : CreateFileW(directory_host.c_str(),
                                         FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        windows::set_reason(prefix, GetLastError());
        return -1;
    }
    selection.directory = directory;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(directory, &info)) {
        windows::set_reason(prefix, GetLastError());
        return -1;
    }
    if (!same_file(info, identity)) {
        host_set_reason(nullptr, "the directory is not the one that was searched");
        return -1;
    }
    const std::wstring host = windows::host_path(path);
    HANDLE file =
        host.empty() ? INVALID_HANDLE_VALUE : open_entry(host, FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (file == INVALID_HANDLE_VALUE) {
        windows::set_reason(nullptr, GetLastError());
        return -1;
    }
    const Replacement* replaced = replacement_of(identity);
    const uint8_t* expected =
        replaced != nullptr ? replaced->now : identity + windows::IDENTITY_PART;
    const bool found = is_plain_file(file, host, info) && same_file(info, expected);
    CloseHandle(file);
    if (!found) {
        host_set_reason(nullptr, "not the file that was found");
        return -1;
    }
    selection.file = host;
    std::memcpy(selection.found, identity, FILE_IDENTITY_SIZE);
    std::memcpy(selection.file_identity, expected, windows::IDENTITY_PART);
    return 0;
}

FileHandle file_create(const char* path) {
    host_clear_reason();
    const std::wstring host = windows::host_path(path);
    if (host.empty()) {
        windows::set_reason(windows::last_part(path), GetLastError());
        return -1;
    }
    if (selection.source_read_only) {
        // The copy could not take the old file's place: a write-protected file is left as it is.
        windows::set_reason(nullptr, ERROR_ACCESS_DENIED);
        return -1;
    }
    // Not shared: nobody reads or writes the copy while it is made.
    const auto create = [&host] {
        return CreateFileW(host.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    };
    HANDLE handle = create();
    if (handle == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
        // A leftover of an earlier run is deleted and made afresh, never opened and reused:
        // another process may hold it open.
        if (remove_leftover(host)) {
            handle = create();
        } else {
            SetLastError(ERROR_FILE_EXISTS);
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        windows::set_reason(subject_of(path, host), GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        windows::put_identity(selection.copy_identity, info);
        selection.copied = true;
    }
    return add_handle(handle, true, false);
}

FileHandle file_open(const char* path, uint8_t mode) {
    host_clear_reason();
    if (mode != OPEN_READ && mode != OPEN_READ_WRITE) {
        windows::set_reason(nullptr, ERROR_INVALID_PARAMETER);
        return -1;
    }
    const std::wstring host = windows::host_path(path);
    if (host.empty()) {
        windows::set_reason(nullptr, GetLastError());
        return -1;
    }
    const bool writing = mode == OPEN_READ_WRITE;
    // Shared for reading only: no other process writes the file while it is converted.
    HANDLE handle = open_entry(host, GENERIC_READ | (writing ? GENERIC_WRITE : 0), FILE_SHARE_READ,
                               writing ? 0 : FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        windows::set_reason(subject_of(path, host), GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD refusal = 0;
    if (!is_plain_file(handle, host, info)) {
        refusal = ERROR_ACCESS_DENIED;
    } else if (!selection.file.empty() && host == selection.file &&
               !same_file(info, selection.file_identity)) {
        refusal = ERROR_FILE_NOT_FOUND;
    } else if (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Windows refuses this itself; wine run by root would not.
        refusal = ERROR_ACCESS_DENIED;
    }
    if (refusal == 0 && !writing && host == selection.file &&
        !stamp_of(handle, selection.size, selection.change_time, selection.write_time)) {
        refusal = GetLastError();
    }
    if (refusal != 0) {
        CloseHandle(handle);
        if (refusal == ERROR_FILE_NOT_FOUND) {
            host_set_reason(nullptr, "not the file that was found");
        } else {
            windows::set_reason(subject_of(path, host), refusal);
        }
        return -1;
    }
    if (!writing) {
        selection.seen = host == selection.file;
        selection.source_read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    return add_handle(handle, false, !writing);
}

int16_t file_close(FileHandle handle) {
    FileRecord* file = record_of(handle);
    if (file == nullptr) {
        windows::set_reason(nullptr, ERROR_INVALID_HANDLE);
        return -1;
    }
    bool closed = true;
    // The copy must be on the disk before it takes the old file's place.
    if (file->created && !FlushFileBuffers(file->handle)) {
        windows::set_reason(nullptr, GetLastError());
        closed = false;
    }
    if (!CloseHandle(file->handle) && closed) {
        windows::set_reason(nullptr, GetLastError());
        closed = false;
    }
    if (file->reading) {
        selection.source_read_only = false;
    }
    *file = FileRecord{};
    return closed ? 0 : -1;
}

ByteResult file_read(FileHandle handle, void* buffer, ByteCount count) {
    FileRecord* file = record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        windows::set_reason(nullptr, ERROR_INVALID_PARAMETER);
        return -1;
    }
    ByteCount done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(file->handle, static_cast<uint8_t*>(buffer) + done,
                      static_cast<DWORD>(count - done), &got, nullptr)) {
            windows::set_reason(nullptr, GetLastError());
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<ByteResult>(done);
}

ByteResult file_write(FileHandle handle, const void* buffer, ByteCount count) {
    FileRecord* file = record_of(handle);
    if (file == nullptr || count > BLOCK_SIZE) {
        windows::set_reason(nullptr, ERROR_INVALID_PARAMETER);
        return -1;
    }
    ByteCount done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!WriteFile(file->handle, static_cast<const uint8_t*>(buffer) + done,
                       static_cast<DWORD>(count - done), &put, nullptr)) {
            windows::set_reason(nullptr, GetLastError());
            return -1;
        }
        if (put == 0) {
            windows::set_reason(nullptr, ERROR_DISK_FULL);
            return -1;
        }
        done += put;
    }
    return static_cast<ByteResult>(count);
}

SeekResult file_seek(FileHandle handle, FileOffset offset, uint8_t origin) {
    FileRecord* file = record_of(handle);
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    LARGE_INTEGER now;
    if (file == nullptr || origin != SEEK_FROM_START || to.QuadPart < 0) {
        windows::set_reason(nullptr, ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!SetFilePointerEx(file->handle, to, &now, FILE_BEGIN)) {
        windows::set_reason(nullptr, GetLastError());
        return -1;
    }
    return static_cast<SeekResult>(now.QuadPart);
}

int16_t file_rename(const char* old_path, const char* new_path) {
    host_clear_reason();
    const std::wstring from = windows::host_path(old_path);
    const std::wstring to = windows::host_path(new_path);
    if (from.empty() || to.empty()) {
        windows::set_reason(nullptr, GetLastError());
        return -1;
    }
    if (selection.seen && from == selection.file) {
        // The old file must be the one copied, as it was when it was opened.
        HANDLE handle = open_entry(from, FILE_READ_ATTRIBUTES, SHARE_ALL);
        BY_HANDLE_FILE_INFORMATION info;
        uint64_t size = 0;
        int64_t change_time = 0;
        int64_t write_time = 0;
        const bool same = handle != INVALID_HANDLE_VALUE && is_plain_file(handle, from, info) &&
                          same_file(info, selection.file_identity) &&
                          stamp_of(handle, size, change_time, write_time) &&
                          size == selection.size && change_time == selection.change_time &&
                          write_time == selection.write_time;
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        if (!same) {
            host_set_reason(nullptr, "the file changed while it was converted");
            return -1;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING: a name that is taken makes the rename fail.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        windows::set_reason(taken ? subject_of(new_path, to) : subject_of(old_path, from), error);
        return -1;
    }
    if (selection.copied && to == selection.file) {
        Replacement* replacement = replacement_of(selection.found);
        if (replacement == nullptr) {
            replacements.emplace_back();
            replacement = &replacements.back();
            std::memcpy(replacement->found, selection.found, FILE_IDENTITY_SIZE);
        }
        std::memcpy(replacement->now, selection.copy_identity, windows::IDENTITY_PART);
    }
    return 0;
}

int16_t file_delete(const char* path) {
    host_clear_reason();
    const std::wstring host = windows::host_path(path);
    HANDLE handle = host.empty() ? INVALID_HANDLE_VALUE
                                 : open_entry(host, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (handle == INVALID_HANDLE_VALUE) {
        windows::set_reason(subject_of(path, host), GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!is_plain_file(handle, host, info)) {
        error = ERROR_ACCESS_DENIED;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = ERROR_ACCESS_DENIED;
    } else if (!delete_open_entry(handle)) {
        error = GetLastError();
    }
    CloseHandle(handle);
    if (error != 0) {
        windows::set_reason(subject_of(path, host), error);
        return -1;
    }
    return 0;
}

uint8_t* list_storage(StorageSize bytes) {
    // One reservation of address space for the run, committed in steps as the list grows.
    constexpr size_t STEP = size_t{1} << 20;
    static uint8_t* base = nullptr;
    static size_t reserved = 0;
    static size_t committed = 0;
    for (size_t size = size_t{1} << 36; base == nullptr && size >= STEP; size >>= 1) {
        base = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
        reserved = base != nullptr ? size : 0;
    }
    if (base == nullptr || bytes > reserved) {
        return nullptr;
    }
    if (bytes > committed) {
        const size_t wanted = std::min(reserved, (bytes + STEP - 1) / STEP * STEP);
        if (VirtualAlloc(base + committed, wanted - committed, MEM_COMMIT, PAGE_READWRITE) ==
            nullptr) {
            return nullptr;
        }
        committed = wanted;
    }
    return base;
}

// A Windows file takes holes only once it is marked sparse, which the copy is not: its zeros are
// written.
ByteResult file_write_hole(FileHandle handle, const void* zeros, ByteCount count) {
    return file_write(handle, zeros, count);
}

// Directory access for the shared find service, over directory handles: each entry comes with
// its attributes, size, time and file index in one enumeration (FileIdBothDirectoryInfo), so a
// search opens only the files it may report (to tell a link wine followed). Wildcards match only
// long names (the API's own patterns would also match made-up 8.3 names); a name typed without
// one also finds the file whose short name it is, as every Windows program's open does.

// The logic's headers come before <windows.h> (see windows_files.cpp).
#include "platform/host/dos_wildcard.h"
#include "platform/host/host_find.h"
#include "platform/host/host_run.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host/host_console.h"
#include "windows_system.h"

namespace host {

struct Directory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring host;    // as the API names it
    bool literal = false; // typed as \\?\ or \\.\, which Win32's rules for names leave alone
    uint8_t identity[windows::IDENTITY_PART] = {};
    DWORD volume = 0;
    // Entries of the last enumeration call; the next one is at `next` bytes into it, none when
    // `next` is past `filled`.
    std::vector<uint64_t> buffer = std::vector<uint64_t>(size_t{64} * 1024 / sizeof(uint64_t));
    size_t next = 0;
    size_t filled = 0;
    bool restart = true;
    bool ended = false;
};

} // namespace host

namespace {

int64_t unix_seconds(const LARGE_INTEGER& time) {
    // 100-nanosecond steps since 1601-01-01 UTC; 1970 is 11644473600 seconds later.
    return time.QuadPart / 10000000 - INT64_C(11644473600);
}

// The DOS bits of an entry. A link to a directory or a junction counts as the directory it
// leads to; every other reparse point, and a device, is a system entry, which DOS never
// reports. The reparse tag stands in EaSize; wine reports a link to a directory with no tag.
uint8_t dos_attribute(const FILE_ID_BOTH_DIR_INFO& info) {
    const DWORD bits = info.FileAttributes;
    uint8_t attribute = static_cast<uint8_t>(
        bits & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE));
    if ((bits & FILE_ATTRIBUTE_DEVICE) != 0) {
        attribute |= ATTR_SYSTEM;
    }
    if ((bits & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const DWORD tag = info.EaSize;
        const bool leads_to_directory =
            (bits & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (tag == 0 || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
        if (!leads_to_directory) {
            attribute |= ATTR_SYSTEM;
        }
    }
    return attribute;
}

void fill(host::Directory* directory, const FILE_ID_BOTH_DIR_INFO& info, host::Entry& entry) {
    entry.name = windows::to_utf8(info.FileName, info.FileNameLength / sizeof(wchar_t));
    entry.attribute = dos_attribute(info);
    entry.refusal = nullptr;
    entry.size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
    entry.modified = unix_seconds(info.LastWriteTime);
    std::copy(directory->identity, directory->identity + windows::IDENTITY_PART, entry.identity);
    windows::put_identity(entry.identity + windows::IDENTITY_PART, directory->volume,
                          static_cast<uint64_t>(info.FileId.QuadPart));
}

// A plain file that wine shows for a Unix symbolic link is that link, a system entry: told
// apart by the name the file reports when it is opened. Only entries that could be reported are
// opened; one that cannot be opened is left to the conversion to refuse.
void mark_followed_link(host::Directory* directory, host::Entry& entry) {
    if ((entry.attribute & (ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM)) != 0) {
        return;
    }
    const std::wstring path = directory->host + L"\\" + windows::to_wide(entry.name);
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (!windows::opened_by_own_name(handle, path)) {
        entry.attribute |= ATTR_SYSTEM;
        entry.refusal = "a symbolic link, which quib does not follow";
    }
    CloseHandle(handle);
}

// The next raw entry of the enumeration: 0, ERROR_NO_MORE_FILES or ERROR_READ_FAULT.
int16_t next_info(host::Directory* directory, const FILE_ID_BOTH_DIR_INFO*& info) {
    if (directory->next >= directory->filled) {
        if (directory->ended) {
            return ERROR_NO_MORE_FILES;
        }
        const FILE_INFO_BY_HANDLE_CLASS kind =
            directory->restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
        const DWORD size = static_cast<DWORD>(directory->buffer.size() * sizeof(uint64_t));
        if (!GetFileInformationByHandleEx(directory->handle, kind, directory->buffer.data(),
                                          size)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) {
                directory->ended = true;
                return ERROR_NO_MORE_FILES;
            }
            windows::set_reason(nullptr, error);
            return ERROR_READ_FAULT;
        }
        directory->restart = false;
        directory->next = 0;
        directory->filled = size;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(directory->buffer.data());
    info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + directory->next);
    directory->next =
        info->NextEntryOffset == 0 ? directory->filled : directory->next + info->NextEntryOffset;
    return 0;
}

bool same_ignoring_case(const wchar_t* name, int length, const std::wstring& wanted) {
    return CompareStringOrdinal(name, length, wanted.data(), static_cast<int>(wanted.size()),
                                TRUE) == CSTR_EQUAL;
}

// A code point as UTF-16: one unit, or a surrogate pair. The count of units.
int to_units(uint32_t code, wchar_t* units) {
    if (code < 0x10000) {
        units[0] = static_cast<wchar_t>(code);
        return 1;
    }
    code -= 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (code >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    return 2;
}

// A name the user typed, read once by Win32's own rules for names, as cmd.exe reads it: dots
// and blanks at its end go, and a device's name (AUX.WS, NUL, con, COM1.TXT on most versions)
// is the device, which is no file: false. A name in a folder typed as \\?\ or \\.\, and a
// name of dots alone, stand as they are. Found names never come here: they are opened by their
// full \\?\ path.
bool typed_name(const host::Directory* directory, const std::string& name, std::wstring& wanted) {
    wanted = windows::to_wide(name);
    if (directory->literal || wanted.find_first_not_of(L'.') == std::wstring::npos) {
        return true;
    }
    // The folder as Win32 names it, without the \\?\ form host_path gave it.
    std::wstring folder = directory->host;
    if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        folder = L"\\\\" + folder.substr(8);
    } else if (folder.rfind(L"\\\\?\\", 0) == 0) {
        folder = folder.substr(4);
    }
    const std::wstring typed = folder + L"\\" + wanted;
    std::vector<wchar_t> full(typed.size() + MAX_PATH);
    const DWORD length =
        GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return true;
    }
    const std::wstring read(full.data(), length);
    if (read.rfind(L"\\\\.\\", 0) == 0) {
        return false;
    }
    const size_t last = read.find_last_of(L'\\');
    if (last != std::wstring::npos && last + 1 < read.size()) {
        wanted = read.substr(last + 1);
    }
    return true;
}

void rewind(host::Directory* directory) {
    directory->restart = true;
    directory->ended = false;
    directory->next = 0;
    directory->filled = 0;
}

// Standard output and error stay the same files for the whole run, and the program the same
// module: each is looked at once. Wine cannot tell the volume of a handle that came from the
// Unix side (GetFileInformationByHandle fails on it, FileIdInfo gives volume 0): the file index
// alone then decides, which may pass over a file of another volume that has the same index, but
// never converts the output.
static_assert(windows::OwnFiles::PART == windows::IDENTITY_PART, "a volume and a file index");

void look_at_stream(int i, windows::OwnFiles& own) {
    HANDLE handle = GetStdHandle(i == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    FILE_ID_INFO id;
    if (GetFileInformationByHandle(handle, &info)) {
        windows::put_identity(own.streams[i], info);
        own.stream_is_file[i] = own.volume_known[i] = true;
    } else if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        uint64_t index = 0;
        std::memcpy(&index, id.FileId.Identifier, sizeof index);
        windows::put_identity(own.streams[i], static_cast<DWORD>(id.VolumeSerialNumber), index);
        own.stream_is_file[i] = true;
        own.volume_known[i] = id.VolumeSerialNumber != 0;
    }
}

// The file of the process's own module, opened for its attributes only.
void look_at_program(windows::OwnFiles& own) {
    std::vector<wchar_t> name(32768);
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        return;
    }
    HANDLE handle = CreateFileW(name.data(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        windows::put_identity(own.program, info);
        own.program_known = true;
    }
    CloseHandle(handle);
}

const windows::OwnFiles& own_files() {
    windows::OwnFiles& own = host::run().backend.own;
    if (!own.looked) {
        own.looked = true;
        look_at_stream(0, own);
        look_at_stream(1, own);
        look_at_program(own);
    }
    return own;
}

} // namespace

// The backend's entries of the find table (host_find.h).
namespace host::native_find {

using host::Directory;
using host::Entry;

Directory* open_directory(const std::string& path, int16_t& error) {
    const std::wstring host = windows::host_path(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!host.empty()) {
        handle = CreateFileW(host.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        // A directory that is not there is a path not found, whichever part of it is missing.
        error = failure == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        windows::set_reason(nullptr,
                            failure == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : failure);
        // A drive letter that names no drive.
        if (path.size() >= 2 && path[1] == ':') {
            const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
            if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
                error = ERROR_INVALID_DRIVE;
            }
        }
        return nullptr;
    }
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        windows::set_reason(nullptr, ERROR_DIRECTORY);
        CloseHandle(handle);
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    auto* directory = new Directory;
    directory->handle = handle;
    directory->host = host;
    directory->literal = path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0;
    if (!directory->host.empty() && directory->host.back() == L'\\') {
        directory->host.pop_back();
    }
    directory->volume = info.dwVolumeSerialNumber;
    windows::put_identity(directory->identity, info);
    return directory;
}

// Names hold no ? or *: every lookup is of a name without them, in any case.
int16_t look_up(Directory* directory, const std::string& name, Entry& entry, bool) {
    std::wstring wanted;
    if (!typed_name(directory, name, wanted)) {
        host_set_reason(nullptr, "the name of a device");
        return ERROR_NO_MORE_FILES;
    }
    rewind(directory);
    bool found = false;
    for (;;) {
        const FILE_ID_BOTH_DIR_INFO* info = nullptr;
        const int16_t result = next_info(directory, info);
        if (result == ERROR_NO_MORE_FILES) {
            break;
        }
        if (result != 0) {
            rewind(directory);
            return result;
        }
        const int length = static_cast<int>(info->FileNameLength / sizeof(wchar_t));
        if (length == static_cast<int>(wanted.size()) &&
            wanted.compare(0, wanted.size(), info->FileName, static_cast<size_t>(length)) == 0) {
            fill(directory, *info, entry);
            rewind(directory);
            mark_followed_link(directory, entry);
            return 0;
        }
        // The file system's own case rule, beyond ASCII, as CreateFileW applies it; and the
        // short name the volume keeps for a long one, as a typed name also finds it.
        const int short_length = static_cast<int>(info->ShortNameLength / sizeof(wchar_t));
        if (!found &&
            (same_ignoring_case(info->FileName, length, wanted) ||
             (short_length != 0 && same_ignoring_case(info->ShortName, short_length, wanted)))) {
            fill(directory, *info, entry);
            found = true;
        }
    }
    rewind(directory);
    if (found) {
        mark_followed_link(directory, entry);
    }
    return found ? 0 : ERROR_NO_MORE_FILES;
}

int16_t read_entry(Directory* directory, const char* pattern, Entry& entry) {
    for (;;) {
        const FILE_ID_BOTH_DIR_INFO* info = nullptr;
        const int16_t result = next_info(directory, info);
        if (result != 0) {
            return result;
        }
        fill(directory, *info, entry);
        if (dos_wildcard_match(pattern, entry.name.c_str(), host::NAMES)) {
            mark_followed_link(directory, entry);
            return 0;
        }
    }
}

bool is_own_output(const Entry& entry) {
    const windows::OwnFiles& own = own_files();
    const uint8_t* found = entry.identity + windows::IDENTITY_PART;
    for (int i = 0; i < 2; ++i) {
        // The volume's serial number, then the file index, 8 bytes each.
        const size_t from = own.volume_known[i] ? 0 : 8;
        if (own.stream_is_file[i] &&
            std::memcmp(found + from, own.streams[i] + from, windows::IDENTITY_PART - from) == 0) {
            return true;
        }
    }
    return false;
}

bool is_own_program(const Entry& entry) {
    const windows::OwnFiles& own = own_files();
    return own.program_known && std::memcmp(entry.identity + windows::IDENTITY_PART, own.program,
                                            windows::IDENTITY_PART) == 0;
}

// Windows's ordinal comparison without regard to case, which the file system applies to names:
// each character's upper case by the system's own table, over the whole of Unicode.
bool same_letter_on_disk(uint32_t a, uint32_t b) {
    wchar_t a_units[2];
    wchar_t b_units[2];
    const int a_length = to_units(a, a_units);
    const int b_length = to_units(b, b_units);
    return CompareStringOrdinal(a_units, a_length, b_units, b_length, TRUE) == CSTR_EQUAL;
}

void close_directory(Directory* directory) {
    if (directory != nullptr) {
        CloseHandle(directory->handle);
        delete directory;
    }
}

} // namespace host::native_find

// The Windows backend's part of the run's record holds nothing open.
void host::release_backend(BackendRun&) {}

// The system calls of the file layer on Windows, over the Win32 wide API: the table the shared
// layer in platform/host/host_files.cpp works over, and what only this host has: directories
// held without FILE_SHARE_DELETE, names made into \\?\ paths, its attributes and error texts.
//
// Only plain files are opened (never a directory, a device or a reparse point); the new copy is
// always a new file (CREATE_NEW); a flush is FlushFileBuffers; a rename never replaces a file
// (MoveFileExW without MOVEFILE_REPLACE_EXISTING, written through).
//
// The directory of a conversion is held open from file_select on without FILE_SHARE_DELETE, so
// that it cannot be renamed, moved or deleted while the conversion works in it; the file being
// read is opened without FILE_SHARE_WRITE, so nothing changes it while it is copied.
//
// Access rights: the copy is a normal file with the rights it inherits from its directory, as
// every new Windows file has; the old file's own security descriptor is not carried over. So a
// read-only file is not converted: its copy would not be write-protected (FileInfo::read_only).

// The logic's headers come before <windows.h>, whose ERROR_ macros would otherwise take the
// place of the logic's constants of the same names and values.
#include "platform/host/host_files.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "windows_system.h"

namespace {

using host::Error;
using host::Fault;
using host::FileInfo;
using host::Native;

// A directory as the layer holds it: its handle and the path that names it.
struct Directory {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring host; // without a separator at its end
};

// The layer's handles are integers; a HANDLE and a Directory are pointers, which they hold.
Directory* directory_of(Native native) {
    return reinterpret_cast<Directory*>(native); // NOLINT(performance-no-int-to-ptr)
}

HANDLE handle_of(Native native) {
    return reinterpret_cast<HANDLE>(native); // NOLINT(performance-no-int-to-ptr)
}

Native native_of(HANDLE handle) {
    return reinterpret_cast<Native>(handle);
}

Error from_code(DWORD code) {
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        return Error{Fault::exists, code, nullptr};
    }
    if (code == ERROR_FILE_NOT_FOUND) {
        return Error{Fault::missing, code, nullptr};
    }
    return Error{Fault::other, code, nullptr};
}

Error last_error() {
    return from_code(GetLastError());
}

// The path of `name` in `directory`.
std::wstring path_in(Native directory, const std::string& name) {
    return directory_of(directory)->host + L"\\" + windows::to_wide(name);
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry itself (a reparse point is not followed) for `access`, sharing `share`.
HANDLE open_entry(const std::wstring& host, DWORD access, DWORD share, DWORD flags = 0) {
    return CreateFileW(host.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What the layer needs of the file open as `handle`, opened by `host`: it is plain when it is
// not a directory, a device or a reparse point, nor a link that wine followed.
bool look_at(HANDLE handle, const std::wstring& host, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION file;
    FILE_BASIC_INFO basic;
    LARGE_INTEGER length;
    if (!GetFileInformationByHandle(handle, &file) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handle, &length)) {
        return false;
    }
    info = FileInfo{};
    windows::put_identity(info.identity.data(), file);
    info.plain = GetFileType(handle) == FILE_TYPE_DISK &&
                 (file.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                           FILE_ATTRIBUTE_DEVICE)) == 0 &&
                 windows::opened_by_own_name(handle, host);
    info.read_only = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.links = file.nNumberOfLinks;
    info.size = static_cast<uint64_t>(length.QuadPart);
    info.changed = basic.ChangeTime.QuadPart;
    info.written = basic.LastWriteTime.QuadPart;
    return true;
}

// FileDispositionInfoEx (Windows 10 1607 on), which the headers declare only for later targets.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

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

HANDLE open_directory_handle(const std::wstring& host, DWORD access, DWORD share) {
    return host.empty() ? INVALID_HANDLE_VALUE
                        : CreateFileW(host.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

Error open_directory(const std::string& prefix, Native& directory, host::Identity& identity,
                     bool& gives_rights) {
    std::wstring path = windows::host_path(prefix);
    // Shared for reading and writing, not for deleting: the directory stays where it is.
    HANDLE handle =
        open_directory_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        const Error error = last_error();
        CloseHandle(handle);
        return error;
    }
    windows::put_identity(identity.data(), info);
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    directory = reinterpret_cast<Native>(new Directory{handle, path});
    gives_rights = false;
    return Error{};
}

Error directory_identity(const std::string& prefix, host::Identity& identity) {
    HANDLE handle =
        open_directory_handle(windows::host_path(prefix), FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info);
    const Error error = known ? Error{} : last_error();
    CloseHandle(handle);
    if (known) {
        windows::put_identity(identity.data(), info);
    }
    return error;
}

void close_directory(Native directory) {
    Directory* held = directory_of(directory);
    CloseHandle(held->handle);
    delete held;
}

Error open_file(Native directory, const std::string& name, bool write, Native& file,
                FileInfo& info) {
    const std::wstring host = path_in(directory, name);
    // Shared for reading only: no other process writes the file while it is converted.
    HANDLE handle = open_entry(host, GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ,
                               write ? 0 : FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    DWORD refusal = 0;
    if (!look_at(handle, host, info)) {
        refusal = GetLastError();
    } else if (!info.plain || (write && info.read_only)) {
        // A write-protected file open for writing: Windows refuses this itself, wine run by
        // root would not.
        refusal = ERROR_ACCESS_DENIED;
    }
    if (refusal != 0) {
        CloseHandle(handle);
        return from_code(refusal);
    }
    file = native_of(handle);
    return Error{};
}

Error create_file(Native directory, const std::string& name, bool, Native& file) {
    // Not shared: nobody reads or writes the copy while it is made.
    HANDLE handle =
        CreateFileW(path_in(directory, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    file = native_of(handle);
    return Error{};
}

Error status_at(Native directory, const std::string& name, FileInfo& info) {
    const std::wstring host = path_in(directory, name);
    HANDLE handle = open_entry(host, FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    const bool known = look_at(handle, host, info);
    const Error error = known ? Error{} : last_error();
    CloseHandle(handle);
    return error;
}

Error status_of(Native file, FileInfo& info) {
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(handle_of(file), &about)) {
        return last_error();
    }
    info = FileInfo{};
    windows::put_identity(info.identity.data(), about);
    info.links = about.nNumberOfLinks;
    return Error{};
}

// A positioned read or write on a handle opened for synchronous use.
OVERLAPPED at(uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

constexpr size_t MOST_AT_ONCE = 1u << 30;

Error read_at(Native file, void* buffer, size_t count, uint64_t offset, size_t& done) {
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(count < MOST_AT_ONCE ? count : MOST_AT_ONCE);
    if (!ReadFile(handle_of(file), buffer, asked, &got, &where)) {
        // A positioned read at or past the end says so with an error.
        if (GetLastError() != ERROR_HANDLE_EOF) {
            return last_error();
        }
        got = 0;
    }
    done = got;
    return Error{};
}

Error write_at(Native file, const void* buffer, size_t count, uint64_t offset, size_t& done) {
    OVERLAPPED where = at(offset);
    DWORD put = 0;
    const DWORD asked = static_cast<DWORD>(count < MOST_AT_ONCE ? count : MOST_AT_ONCE);
    if (!WriteFile(handle_of(file), buffer, asked, &put, &where)) {
        return last_error();
    }
    done = put;
    return Error{};
}

Error flush(Native file) {
    return FlushFileBuffers(handle_of(file)) ? Error{} : last_error();
}

Error close_file(Native file) {
    return CloseHandle(handle_of(file)) ? Error{} : last_error();
}

Error rename_no_replace(Native from_directory, const std::string& from, Native to_directory,
                        const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING: a name that is taken makes the rename fail.
    if (!MoveFileExW(path_in(from_directory, from).c_str(), path_in(to_directory, to).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return Error{};
}

// The lock of a folder is a named mutex of the session, named by the folder's volume and file
// index: a run that ends any way at all gives it up (an abandoned mutex is taken as free).
Error lock_directory(Native, const host::Identity& identity, Native& lock) {
    std::wstring name = L"Local\\quib-folder-";
    static const wchar_t digits[] = L"0123456789abcdef";
    for (const uint8_t byte : identity) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        return Error{Fault::unsupported, GetLastError(), nullptr};
    }
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD code = GetLastError();
        CloseHandle(mutex);
        return Error{Fault::unsupported, code, nullptr};
    }
    lock = native_of(mutex);
    return Error{};
}

void unlock_directory(Native lock) {
    ReleaseMutex(handle_of(lock));
    CloseHandle(handle_of(lock));
}

Error remove(Native directory, const std::string& name, host::RemoveCheck allowed) {
    const std::wstring host = path_in(directory, name);
    HANDLE handle = open_entry(host, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    FileInfo info;
    const bool known = allowed == nullptr || look_at(handle, host, info);
    Error error = known ? Error{} : last_error();
    if (known && allowed != nullptr && !allowed(info)) {
        error = Error{Fault::refused, ERROR_ACCESS_DENIED, nullptr};
    }
    if (!error && !delete_open_entry(handle)) {
        error = last_error();
    }
    CloseHandle(handle);
    return error;
}

uint8_t* reserve(size_t bytes) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit(uint8_t* start, size_t bytes) {
    return VirtualAlloc(start, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

uint8_t* regrow(uint8_t* start, size_t, size_t usable, size_t size) {
    uint8_t* moved = reserve(size);
    if (moved == nullptr) {
        return nullptr;
    }
    if (usable > 0 && !commit(moved, usable)) {
        VirtualFree(moved, 0, MEM_RELEASE);
        return nullptr;
    }
    std::memcpy(moved, start, usable);
    VirtualFree(start, 0, MEM_RELEASE);
    return moved;
}

// A pipe whose writer is gone has ended; any other failure is no answer.
Error read_input(void* buffer, size_t count, size_t& done) {
    DWORD got = 0;
    const DWORD asked = count > (DWORD{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(count);
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, asked, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
            return from_code(error);
        }
        got = 0;
    }
    done = got;
    return Error{};
}

DWORD code_of(const Error& error) {
    switch (error.fault) {
    case Fault::exists:
        return error.code != 0 ? error.code : ERROR_FILE_EXISTS;
    case Fault::full:
        return ERROR_DISK_FULL;
    case Fault::bad_handle:
        return ERROR_INVALID_HANDLE;
    case Fault::invalid:
        return ERROR_INVALID_PARAMETER;
    case Fault::denied:
        return ERROR_ACCESS_DENIED;
    default:
        return error.code != 0 ? error.code : ERROR_GEN_FAILURE;
    }
}

std::string describe(const Error& error) {
    return windows::system_text(code_of(error));
}

std::string subject(const std::string& path) {
    return windows::last_part(path);
}

} // namespace

const host::Syscalls& host::native_syscalls() {
    static const Syscalls calls{
        .open_directory = open_directory,
        .directory_identity = directory_identity,
        .close_directory = close_directory,
        .spell_as_on_disk = nullptr,
        .open_file = open_file,
        .create_file = create_file,
        .status_at = status_at,
        .status_of = status_of,
        .give_rights = nullptr,
        .restore_rights = nullptr,
        .read_at = read_at,
        .write_at = write_at,
        .start_writeback = nullptr,
        // A Windows file takes holes only once it is marked sparse, which the copy is not: its
        // zeros are written.
        .set_length = nullptr,
        .flush = flush,
        .close_file = close_file,
        .rename_no_replace = rename_no_replace,
        .link = nullptr,
        .rename_plain = nullptr,
        .lock_directory = lock_directory,
        .unlock_directory = unlock_directory,
        .remove = remove,
        .reserve = reserve,
        .commit = commit,
        .regrow = regrow,
        .read_input = read_input,
        .describe = describe,
        .subject = subject,
    };
    return calls;
}

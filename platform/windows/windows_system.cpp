// Text, paths and reasons for the Windows backend. The logic's headers come before <windows.h>
// (see windows_files.cpp).
#include "platform/names.h"
#include "platform/platform.h"

#include "windows_system.h"

#include <vector>

#include "platform/host/host_console.h"

namespace windows {

std::wstring to_wide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string to_utf8(const wchar_t* text, size_t length) {
    if (length == 0) {
        return std::string();
    }
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

namespace {

bool starts_with(const std::wstring& text, const wchar_t* head) {
    return text.compare(0, wcslen(head), head) == 0;
}

} // namespace

std::wstring host_path(const std::string& path) {
    std::wstring wide = to_wide(path.empty() ? std::string(".") : path);
    // A path already in the \\?\ form is taken as it stands, as the API takes it.
    if (starts_with(wide, L"\\\\?\\")) {
        return wide;
    }
    std::vector<wchar_t> full(MAX_PATH + 1);
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::wstring();
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length + 1);
    }
    std::wstring resolved(full.begin(), full.end());
    // A drive in the device namespace (\\.\D:\DOCS), read once by Win32's rules like any typed
    // path, is then named in the \\?\ form: names found in it are never read by those rules
    // again (which would drop the dots and blanks they end in). A device (\\.\NUL, \\.\COM1)
    // stays as it is: no file operation accepts it.
    if (starts_with(resolved, L"\\\\.\\")) {
        const bool drive = resolved.size() >= 6 && resolved[5] == L':' &&
                           ((resolved[4] >= L'A' && resolved[4] <= L'Z') ||
                            (resolved[4] >= L'a' && resolved[4] <= L'z'));
        return drive ? L"\\\\?\\" + resolved.substr(4) : resolved;
    }
    if (starts_with(resolved, L"\\\\")) {
        return L"\\\\?\\UNC\\" + resolved.substr(2);
    }
    return L"\\\\?\\" + resolved;
}

std::string last_part(const std::string& path) {
    return path.substr(prefix_of(path).size());
}

std::string prefix_of(const std::string& path) {
    return path.substr(
        0, names::directory_prefix_length(path.c_str(), is_path_separator, HAS_DRIVE_LETTERS));
}

std::string system_text(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    if (length == 0) {
        length = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<LPWSTR>(&message), 0,
                                nullptr);
    }
    std::string text;
    if (length != 0 && message != nullptr) {
        text = to_utf8(message, length);
    }
    if (message != nullptr) {
        LocalFree(message);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "error " + std::to_string(error);
    }
    return text;
}

void set_reason(const char* subject, DWORD error) {
    host_set_reason(subject, system_text(error).c_str());
}

namespace {

// The path of the file open as `handle` from its volume's root, as the system reports it.
bool reported_path(HANDLE handle, std::wstring& path) {
    std::vector<uint8_t> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
        return false;
    }
    path.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return true;
}

bool same_name(const std::wstring& a, size_t a_start, const std::wstring& b, size_t b_start,
               size_t b_end) {
    return CompareStringOrdinal(a.data() + a_start, static_cast<int>(a.size() - a_start),
                                b.data() + b_start, static_cast<int>(b_end - b_start),
                                TRUE) == CSTR_EQUAL;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace

bool opened_by_own_name(HANDLE handle, const std::wstring& host) {
    std::wstring reported;
    if (!reported_path(handle, reported)) {
        return false;
    }
    const size_t reported_start = reported.find_last_of(L'\\') + 1;
    const size_t host_start = host.find_last_of(L'\\') + 1;
    if (same_name(reported, reported_start, host, host_start, host.size())) {
        return true;
    }
    // Wine reports a name without the dots and blanks it ends in (Win32's rule for typed
    // names), so a file named "A.WS." reports "A.WS", as a link to a file "A.WS" would. It is
    // its own file when it is in its own folder and no file of the shorter name is that file.
    size_t host_end = host.size();
    while (host_end > host_start && (host[host_end - 1] == L'.' || host[host_end - 1] == L' ')) {
        --host_end;
    }
    if (host_end == host.size() || host_end == host_start ||
        !same_name(reported, reported_start, host, host_start, host_end)) {
        return false;
    }
    const std::wstring folder = host.substr(0, host_start);
    HANDLE directory = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::wstring folder_reported;
    const bool folder_known =
        directory != INVALID_HANDLE_VALUE && reported_path(directory, folder_reported);
    if (directory != INVALID_HANDLE_VALUE) {
        CloseHandle(directory);
    }
    if (!folder_known) {
        return false;
    }
    while (!folder_reported.empty() && folder_reported.back() == L'\\') {
        folder_reported.pop_back();
    }
    const std::wstring reported_folder =
        reported.substr(0, reported_start == 0 ? 0 : reported_start - 1);
    if (CompareStringOrdinal(reported_folder.data(), static_cast<int>(reported_folder.size()),
                             folder_reported.data(), static_cast<int>(folder_reported.size()),
                             TRUE) != CSTR_EQUAL) {
        return false;
    }
    const std::wstring shorter = host.substr(0, host_end);
    HANDLE other =
        CreateFileW(shorter.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return true;
    }
    const bool linked = same_file(handle, other);
    CloseHandle(other);
    return !linked;
}

void put_identity(uint8_t* to, DWORD volume, uint64_t index) {
    const uint64_t serial = volume;
    for (size_t i = 0; i < 8; ++i) {
        to[i] = static_cast<uint8_t>(serial >> (8 * i));
        to[8 + i] = static_cast<uint8_t>(index >> (8 * i));
    }
}

void put_identity(uint8_t* to, const BY_HANDLE_FILE_INFORMATION& info) {
    put_identity(to, info.dwVolumeSerialNumber,
                 (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

} // namespace windows

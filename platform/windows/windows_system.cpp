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
    const std::wstring wide = to_wide(path.empty() ? std::string(".") : path);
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
    const std::wstring resolved(full.begin(), full.end());
    // A device (\\.\NUL, \\.\COM1) stays as it is: no file operation accepts it.
    if (starts_with(resolved, L"\\\\.\\")) {
        return resolved;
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

bool opened_by_own_name(HANDLE handle, const std::wstring& host) {
    std::vector<uint8_t> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                      static_cast<DWORD>(buffer.size()))) {
        return false;
    }
    const std::wstring reported(info->FileName, info->FileNameLength / sizeof(wchar_t));
    const size_t reported_start = reported.find_last_of(L'\\') + 1;
    const size_t host_start = host.find_last_of(L'\\') + 1;
    return CompareStringOrdinal(reported.data() + reported_start,
                                static_cast<int>(reported.size() - reported_start),
                                host.data() + host_start,
                                static_cast<int>(host.size() - host_start), TRUE) == CSTR_EQUAL;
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

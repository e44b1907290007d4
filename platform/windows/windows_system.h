// What the parts of the Windows backend share: text between UTF-8 (the logic's) and UTF-16 (the
// API's), paths as the API takes them, the system's reasons for failures, and the handle held on
// the directory of the conversion under way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace windows {

// UTF-8 to UTF-16 and back. A byte sequence that is not UTF-8 cannot come from the logic (every
// word and name it holds came from UTF-16); it is replaced by U+FFFD, as the API does.
std::wstring to_wide(const std::string& text);
std::string to_utf8(const wchar_t* text, size_t length);
inline std::string to_utf8(const std::wstring& text) {
    return to_utf8(text.data(), text.size());
}

// The full path `path` names, in the \\?\ form that the API takes past MAX_PATH: relative paths
// are resolved against the current directory of their drive, "." and ".." are removed and
// slashes become backslashes, as Windows resolves every path it is given. An empty path is the
// current directory. Empty on failure, with the error in GetLastError.
std::wstring host_path(const std::string& path);

// The part of `path` after its directory prefix (its last separator, else a drive's colon).
std::string last_part(const std::string& path);

// The logic's directory prefix of `path` (names::directory_prefix_length).
std::string prefix_of(const std::string& path);

// The system's text for `error`, without the closing full stop.
std::string system_text(DWORD error);

// Keeps the system's reason for `error` as failure_reason(), after "SUBJECT: " where a subject
// is given. The text is the system's own, without the closing full stop.
void set_reason(const char* subject, DWORD error);
inline void set_reason(const std::string& subject, DWORD error) {
    set_reason(subject.c_str(), error);
}

// True when the file open as `handle` is known by the last part of `host`, the path it was
// opened by. Wine shows a Unix symbolic link to a file as that file, with no reparse point, and
// follows it even for a rename or a delete; only the name the opened file reports tells it.
bool opened_by_own_name(HANDLE handle, const std::wstring& host);

// Volume serial number and file index, the identity of a file or directory on Windows.
constexpr size_t IDENTITY_PART = 16;
void put_identity(uint8_t* to, const BY_HANDLE_FILE_INFORMATION& info);
void put_identity(uint8_t* to, DWORD volume, uint64_t index);

} // namespace windows

// Test helper for the Windows suite: starts a program with a command line exactly as given,
// as cmd.exe would pass it, where wine started from Unix would quote each word itself.
//
//   launch.exe LINE_FILE [=D:=D:\DIR ...]
//
// LINE_FILE holds the command line in UTF-8. Each further word sets a variable of the
// environment first, such as "=D:", which holds the current directory of drive D:. The exit
// status is the program's, 120 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 120;
    }
    FILE* file = _wfopen(argv[1], L"rb");
    if (file == nullptr) {
        return 120;
    }
    std::string bytes;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;) {
        bytes.append(chunk, got);
    }
    fclose(file);
    const int size = static_cast<int>(bytes.size());
    std::vector<wchar_t> line(static_cast<size_t>(size) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, line.data(), size);
    for (int i = 2; i < argc; ++i) {
        const std::wstring setting = argv[i];
        const size_t equals = setting.find(L'=', 1);
        if (equals == std::wstring::npos ||
            !SetEnvironmentVariableW(setting.substr(0, equals).c_str(),
                                     setting.substr(equals + 1).c_str())) {
            return 120;
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return 120;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 120;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

// Start-up on Windows: the words of the command line, as Windows splits it, in UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/host/host_startup.h"
#include "windows_system.h"

// The C runtime of MinGW-w64 splits the command line as CommandLineToArgvW does and expands no
// wildcard (quib matches them itself, as under DOS).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(windows::to_utf8(argv[i], wcslen(argv[i])));
    }
    std::vector<const char*> pointers;
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    pointers.push_back(nullptr);
    host_main(words.size(), pointers.data());
}

// Start-up on Windows: the words of the command line, as Windows splits it, in UTF-8.

// The logic's headers come before <windows.h> (see windows_files.cpp).
#include "platform/host/host_startup.h"
#include "platform/platform.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "windows_system.h"

// The words are split by CommandLineToArgvW, the system's own rule, rather than by the C
// runtime, whose rule for a doubled quotation mark inside quotes depends on its version. No
// wildcard is expanded: quib matches them itself, as under DOS.
int wmain(int, wchar_t**) {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) {
        put_error("quib: cannot read the command line\n");
        terminate(2);
    }
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) {
        words.push_back(windows::to_utf8(split[i], wcslen(split[i])));
    }
    std::vector<const char*> pointers;
    pointers.reserve(words.size() + 1);
    for (const std::string& word : words) {
        pointers.push_back(word.c_str());
    }
    pointers.push_back(nullptr);
    host_main(words.size(), pointers.data());
}

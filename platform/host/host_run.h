// The state of one run on the hosts, in one record: what the file layer, the judge, the texts of
// --into, the find service, the console, the reading of documents and the backend keep from one
// call to the next. Nothing of it lives at file scope; a test that runs quib's services in its
// own process starts each case afresh with reset_run().
//
// What a signal handler must reach stays outside (the terminal's saved settings on POSIX): a
// handler may touch only what is `volatile sig_atomic_t` or not changed while it can run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_find.h"
#include "platform/platform.h"
#include "text/wordstar_page.h"
#include "text/wordstar_survey.h"
#include "text/wordstar_text.h"

// The backend's own part of the record: BackendRun, and release_backend (below).
#include "backend_run.h"

namespace host {

// The judge of the conversions (host_judge.cpp): one file is judged at a time.
struct JudgeRun {
    bool forced = false; // --force: nothing is judged
    wordstar::Survey survey;
};

// The texts of --into (host_into.cpp): the folder held, the text under way, and this run's
// temporary name for its texts, chosen once.
struct IntoRun {
    // The folder written to, held open for the run.
    struct Folder {
        bool held = false;
        Native directory = 0;
        std::string shown; // as the user gave it
    };
    // The text being written.
    struct Text {
        bool open = false;
        Native file = 0;
        bool unnamed = false;  // made without a name: it has none until it is complete
        std::string temporary; // else its temporary name in the folder
        std::string name;      // NAME.txt, the name it takes when complete
        std::string path;      // DIR/NAME.txt, as messages show it
        uint64_t written = 0;
        uint32_t mode = 0600; // the permission bits it takes from its document
        bool closed = false;  // under a temporary name: closed before its rename, as
        Identity identity{};  // that file's identity tells it under the name
    };
    Folder folder;
    Text text;
    std::string temporary_name;
};

// The search under way (host_find.cpp).
struct FindRun {
    FindData* record = nullptr;     // set_find_record's
    Directory* directory = nullptr; // open while a wildcard search has entries to give
    std::string pattern;            // the last part of the search pattern
    uint8_t attributes = 0;
    uint8_t identity[FILE_IDENTITY_SIZE] = {}; // of the entry reported last

    // The last name without wildcards that was found, and how it was asked for. Selection
    // probes a typed name (is it a file?) and then collects it with the very same search; the
    // second is answered from here, so a name typed or globbed costs one lookup, not two.
    struct Lookup {
        std::string pattern;
        uint8_t attributes = 0;
        Entry entry;
        bool valid = false;
    } last_lookup;
};

// Standard output and standard error, each collected a line at a time, and the reason of the
// last failure (host_console.cpp).
struct ConsoleRun {
    // A line of output is at most a path and a question around it; a longer one goes out in
    // parts.
    static constexpr size_t STREAM_SIZE = 2 * PATH_BUFFER_SIZE + 64;
    struct Stream {
        char bytes[STREAM_SIZE];
        size_t used = 0;
    };
    Stream output;
    Stream diagnostic;
    // Set while a failed write of standard output is being reported, so that the report's own
    // way out does not try standard output again.
    bool output_failed = false;
    // Room for the longest reason: a path, a name and the system's text.
    char reason[PATH_BUFFER_SIZE + 512] = {};
};

// The reading of documents: --text, --html and --report (host_reading.cpp). The text as it is
// made goes out a block at a time, to standard output or to the file being written; with --html
// the reader's text goes to the page, and the page out.
struct ReadingRun {
    alignas(BLOCK_ALIGNMENT) uint8_t text_buffer[BLOCK_SIZE];
    alignas(BLOCK_ALIGNMENT) uint8_t page_buffer[BLOCK_SIZE];
    wordstar::TextReader reader;
    wordstar::PageWriter page;
    char pattern_buffer[PATH_BUFFER_SIZE];
};

struct Run {
    FileLayer files;
    JudgeRun judge;
    IntoRun into;
    FindRun find;
    ConsoleRun console;
    ReadingRun reading;
    BackendRun backend;
};

// The record of this run: one object, reached without a call, since the console reaches it at
// every character. Nothing touches it before main starts.
extern Run the_run;
inline Run& run() {
    return the_run;
}

// Closes what the record holds open (the file layer's handles and directory, the folder and text
// of --into, a search's directory, the backend's handles), drops what it holds (output not yet
// written out included) and starts it afresh, as at the process's start; only the FileList's
// storage stays, as the list may still point into it. For tests, between cases.
void reset_run();

// Supplied by the backend: gives back what its part of the record holds open.
void release_backend(BackendRun& backend);

} // namespace host

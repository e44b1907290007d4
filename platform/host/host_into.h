// The texts of --into: each document's text written into a folder under NAME.txt (its page under
// NAME.html with --html), complete under that name or not there at all. The reading runs
// (host_reading.cpp) make the text; this part checks the names before anything is written, holds
// the file being written, and gives it its name when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Ends a reading run: "quib: KIND SUBJECT: REASON" (SUBJECT shown as a name is, ": REASON" left
// out when `reason` is empty), status 2, after the unfinished text of --into, if any, is deleted
// so that no name holds part of one. Every failure of a reading run ends here.
[[noreturn]] void fail_reading(const std::string& kind, const std::string& subject,
                               const std::string& reason);

// Refuses, before anything is written, a folder that cannot be searched, two selected files
// whose texts would have one name, or a text's name that is taken; ends the run then. Each
// file's text is named after it with `extension` added (".txt", ".html").
void check_into_targets(const char* directory, const char* extension);

// Starts the text of the selected file at `source_path` in `directory`, named after it with
// `extension` added: a new file of the user's own, made before the document is opened, so that
// it takes nothing from it. Ends the run on a failure.
void begin_into_text(const char* directory, const char* source_path, const char* extension);

// Appends `count` bytes to the text begun; ends the run on a failure.
void write_into_text(const uint8_t* bytes, size_t count);

// Closes the text begun and gives it its name, which it never takes from another file, then
// shows that name on standard output; ends the run on a failure.
void finish_into_text();

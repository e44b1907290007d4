// What the two halves of the hosts' file layer share: host_files.cpp (the record, the handles,
// the selection of a conversion) and host_steps.cpp (the conversion's steps). Not for the rest
// of the program, which goes through files.h and host_files.h.
#pragma once

#include <string>

#include "platform/host/host_files.h"

namespace host::parts {

// Keeps `error` (or `fault`) as the reason of the failure, after "SUBJECT: " where `subject` is
// not empty.
void fail(const std::string& subject, const Error& error);
void fail(const std::string& subject, Fault fault);
// A failure in the layer's own words.
Error with_text(const char* text);

// Gives up the conversions' lock and the lock of the file copied, where they are held.
void unlock_selection();

// Records `native` as an open handle of the layer and gives its FileHandle.
FileHandle remember(Native native, const FileInfo& info, bool created, bool reading);

// The file a new copy takes its rights from: the last opened for reading, still open. In a
// conversion that is the selected file, which file_open has just opened.
const OpenFile* rights_source();

// Where an operation on a path acts: a directory handle and a name in it. In the selected
// directory that is its handle and the name as given; elsewhere (no conversion selected there)
// the directory is opened for the operation, and an existing file's name is looked up in any
// case when it does not exist as typed.
class Place {
  public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    Error locate(const char* path, bool existing);

    // True when this is the selected file, in the selected directory.
    bool is_selected_file() const;

    Native directory = 0;
    std::string name;
    bool selected = false;
    bool gives_rights = false;

  private:
    bool owned_ = false;
};

// How a reason names `path`: not at all when it is the file being converted, whose path the
// message gives already; otherwise as the backend names other files.
std::string subject_of(const char* path, const Place& place);

} // namespace host::parts

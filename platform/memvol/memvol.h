// An in-memory MS-DOS volume: a backend of platform/platform.h for the logic tests.
//
// It behaves as MS-DOS does where the program can tell: drives, a current directory per drive,
// 8.3 names stored upper case and compared without case, directory order with FAT's slot reuse,
// attribute bits, DOS's find semantics and error codes, a small handle table, a disk that fills.
// A test lays out files, runs the program over them with run_program, and then reads the
// console output, the files left on the volume and the log of every operation. Faults can be
// injected into the file operations.
//
// Where DOS versions differ, the volume takes one plain line: a name longer than 8.3 is invalid
// (not cut short); a create over a hidden or system file empties it like a plain one; a rename
// moves plain files only; a delete or a create over a read-only file fails, as real DOS has it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace memvol {

// What terminate throws; run_program catches it.
struct ProgramExit {
    int status;
};

// What an operation throws when one run has made a million of them: the program is looping.
// run_program catches it and reports RUNAWAY_STATUS.
struct RunawayProgram {};
constexpr int RUNAWAY_STATUS = -1;

// Every platform operation that touches the volume. The last eight are the file operations that
// fault injection counts; the finds are logged but never counted or failed.
enum class Op : uint8_t {
    FindFirst,
    FindNext,
    Create,
    Open,
    Close,
    Read,
    Write,
    Rename,
    Delete,
    Seek
};

struct LogEntry {
    Op op;
    std::string path;     // the path or pattern asked for; for handle operations, the path
                          // the handle was opened or created under
    std::string new_path; // rename: the new name
    int16_t handle = -1;  // handle operations; create and open: the handle given
    uint32_t count = 0;   // read and write: bytes asked for; open: mode; find_first: mask
    uint32_t offset = 0;  // seek: the offset asked for
    int32_t result = 0;   // the result the program saw
    bool injected = false;
};

// DOS packed date and time of last write.
struct Stamp {
    uint16_t date;
    uint16_t time;
    bool operator==(const Stamp&) const = default;
};

constexpr Stamp make_stamp(unsigned year, unsigned month, unsigned day, unsigned hour,
                           unsigned minute) {
    return Stamp{static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
                 static_cast<uint16_t>((hour << 11) | (minute << 5))};
}

class Volume {
  public:
    // Drive A: with an empty root, current.
    Volume();
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // --- Layout. Paths are DOS paths, resolved like the program's from the current drive and
    // directory; missing parent directories are made. Names must be valid 8.3 names.
    void add_drive(char letter);
    void set_current_drive(char letter);
    // `path` names an existing directory on `letter`, e.g. "\\WORK".
    void set_current_directory(char letter, const std::string& path);
    void add_directory(const std::string& path, uint8_t attributes = 0);
    // Makes or replaces a file (in its old slot when it is replaced).
    void add_file(const std::string& path, const std::string& data, uint8_t attributes = 0);
    void set_attributes(const std::string& path, uint8_t attributes);
    // Bytes of file data the drive holds in all; writes past it are short.
    void set_capacity(char letter, uint64_t bytes);
    // The date and time that files created or written from now on bear.
    void set_clock(Stamp now);

    // --- Inspection.
    bool exists(const std::string& path) const;
    // The data of a plain file, or nothing where no file stands (also for a directory).
    std::optional<std::string> contents(const std::string& path) const;
    std::optional<uint8_t> attributes(const std::string& path) const;
    std::optional<Stamp> stamp(const std::string& path) const;
    // Names in directory order; a subdirectory starts with "." and "..".
    std::vector<std::string> listing(const std::string& directory) const;
    int open_handles() const;
    // Handles the program itself had left open when its last run ended (the end of the run
    // then closed them, as the end of a DOS process does).
    int handles_left_open() const;

    // --- Console of the last run.
    void type_keys(const std::string& keys);   // the keyboard queue, character codes
    void feed_input(const std::string& bytes); // redirected standard input
    const std::string& output() const;

    // --- Operation log of the last run.
    const std::vector<LogEntry>& log() const;
    std::vector<LogEntry> entries(Op op) const;
    std::vector<int32_t> results(Op op) const;
    std::vector<uint32_t> seek_offsets() const;
    unsigned file_operations() const;

    // --- Faults. An injected fault makes the operation do nothing and give -1 (a failed close
    // leaves the handle open). Faults stay set across runs until cleared.
    // Fails the nth file operation of each run, counting from 1; 0 turns it off.
    void fail_nth_file_operation(unsigned n);
    // Fails the file operations of kind `op` on the file `name` (the last part of the path,
    // compared without case): every one when `occurrence` is 0, else only that one of them,
    // counting from 1 in each run. Read, write, seek and close match the name the handle was
    // opened under; a rename matches its new name.
    void fail_on(Op op, const std::string& name, unsigned occurrence = 0);
    // An open for writing or reading and writing of `name` is refused (a sharing lock).
    void refuse_write_access(const std::string& name);
    // Makes the `call`th find_next of each run (counting from 1) give `error`, as a directory
    // that cannot be read to its end does.
    void fail_find_next(unsigned call, int16_t error);
    void clear_faults();
    // True when an injected fault failed an operation in the last run.
    bool fault_hit() const;

    struct Impl;

  private:
    friend class Session;
    std::unique_ptr<Impl> impl_;
};

// Makes `volume` the machine the platform operations act on, for one run of the program: the
// log, the console output, the searches and the fault counts start afresh. At the end every
// handle still open is closed, as the end of a DOS process closes them.
class Session {
  public:
    explicit Session(Volume& volume);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    Volume::Impl& impl_;
};

struct RunResult {
    int status;
    std::string output;
};

// Runs the whole program with the command tail `tail` over `volume` and gives its exit status
// and console output.
RunResult run_program(Volume& volume, const char* tail);

} // namespace memvol

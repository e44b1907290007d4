// The find service of the hosts. A search keeps its directory open and reads it on at each
// find_next, so a directory of any size costs memory for one entry only; the record's own search
// state is not used. The run's own output and its own program are never reported: a wildcard
// passes over them, and a name typed for one ends the run with the I/O error, which is the one
// message a search gives.
#include "platform/host/host_find.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host/dos_wildcard.h"
#include "platform/host/host_console.h"
#include "platform/host/host_run.h"
#include "platform/names.h"
#include "select/select.h"

namespace {

host::FindRun& state() {
    return host::run().find;
}

void end_search() {
    host::FindRun& search = state();
    if (search.directory != nullptr) {
        host::find_calls().close_directory(search.directory);
        search.directory = nullptr;
    }
}

// What DOS reports: plain files, and directories when asked for; never hidden, system or
// volume entries.
bool wanted(const host::Entry& entry) {
    if ((entry.attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME)) != 0) {
        return false;
    }
    return (entry.attribute & ATTR_DIRECTORY) == 0 || (state().attributes & ATTR_DIRECTORY) != 0;
}

// What a name typed for one entry selects: what a search reports, and a directory asked for
// also when it is hidden or system (".old", a folder given +h): its plain files are selected.
bool wanted_by_name(const host::Entry& entry) {
    if ((entry.attribute & ATTR_DIRECTORY) != 0 && (state().attributes & ATTR_DIRECTORY) != 0) {
        return (entry.attribute & ATTR_VOLUME) == 0;
    }
    return wanted(entry);
}

// The reason a file named as it stands is not selected, unless the lookup gave one.
void say_what_it_is(const host::Entry& entry) {
    if (failure_reason()[0] != '\0' || (entry.attribute & ATTR_DIRECTORY) != 0) {
        return;
    }
    if ((entry.attribute & ATTR_SYSTEM) != 0 && entry.refusal != nullptr) {
        host_set_reason(nullptr, entry.refusal);
    } else if ((entry.attribute & ATTR_HIDDEN) != 0) {
        host_set_reason(nullptr, "a hidden file, which quib does not select");
    } else if ((entry.attribute & ATTR_SYSTEM) != 0) {
        host_set_reason(nullptr, "a system file, which quib does not select");
    }
}

void put_le16(uint8_t* field, uint16_t value) {
    field[0] = static_cast<uint8_t>(value);
    field[1] = static_cast<uint8_t>(value >> 8);
}

// The DOS stamp of the entry's modification, in local time as DOS keeps it.
names::DosStamp local_stamp(int64_t modified) {
    const time_t when = static_cast<time_t>(modified);
    struct tm local {};
#if defined(_WIN32)
    const bool known = localtime_s(&local, &when) == 0;
#else
    const bool known = localtime_r(&when, &local) != nullptr;
#endif
    if (!known) {
        return names::pack_dos_stamp(1980, 1, 1, 0, 0, 0);
    }
    return names::pack_dos_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec);
}

int16_t report(const host::Entry& entry) {
    host::FindRun& search = state();
    FindData& record = *search.record;
    std::memset(&record, 0, sizeof record);
    record.attribute = entry.attribute;
    const names::DosStamp stamp = local_stamp(entry.modified);
    put_le16(record.time, stamp.time);
    put_le16(record.date, stamp.date);
    // The record has 32 bits for the size; the conversion reads a file to its end whatever
    // its size, so a larger one shows as the largest the field holds.
    const uint32_t size =
        entry.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(entry.size);
    for (int i = 0; i < 4; ++i) {
        record.size[i] = static_cast<uint8_t>(size >> (8 * i));
    }
    const size_t length =
        entry.name.size() < sizeof record.name - 1 ? entry.name.size() : sizeof record.name - 1;
    std::memcpy(record.name, entry.name.data(), length);
    std::memcpy(search.identity, entry.identity, sizeof search.identity);
    return 0;
}

// The next wanted entry of the open search.
int16_t read_on() {
    host::FindRun& search = state();
    if (search.directory == nullptr) {
        return ERROR_NO_MORE_FILES;
    }
    const host::FindCalls& calls = host::find_calls();
    host::Entry entry;
    for (;;) {
        const int16_t result = calls.read_entry(search.directory, search.pattern.c_str(), entry);
        if (result != 0) {
            end_search();
            return result;
        }
        // The run's own output is passed over, as the temporary names are: a run never
        // converts a file it is writing to.
        if (dos_wildcard_match(search.pattern.c_str(), entry.name.c_str(), host::NAMES) &&
            wanted(entry) && !calls.is_own_output(entry) && !calls.is_own_program(entry)) {
            return report(entry);
        }
    }
}

// A search that finds nothing says so as the system would of a missing file.
int16_t nothing_matched(int16_t result) {
    if (result == ERROR_NO_MORE_FILES && failure_reason()[0] == '\0') {
        host_set_reason(nullptr, std::strerror(ENOENT));
    }
    return result;
}

// The one entry that the last part of the search pattern names as it stands, in `directory`
// (the search's `prefix`), which it closes.
int16_t find_named(host::Directory* directory, const std::string& prefix, const char* pattern) {
    host::FindRun& search = state();
    const host::FindCalls& calls = host::find_calls();
    host::Entry entry;
    // A name with ? or * is that name only as spelled: in another case it is a pattern.
    const bool as_named = names::has_wildcard(search.pattern.c_str());
    int16_t result = calls.look_up(directory, search.pattern, entry, !as_named);
    calls.close_directory(directory);
    if (result == 0 && !wanted_by_name(entry)) {
        say_what_it_is(entry);
        result = ERROR_NO_MORE_FILES;
    }
    if (result != 0) {
        return nothing_matched(result);
    }
    // Named as it stands, the run's own output is refused here, in the first pass, so that no
    // file is touched: with the message of a file that cannot be converted.
    if ((entry.attribute & ATTR_DIRECTORY) == 0) {
        const bool output = calls.is_own_output(entry);
        if (output || calls.is_own_program(entry)) {
            const std::string path = prefix + entry.name;
            host_set_reason(nullptr, output ? "input file is output file" : "the program itself");
            report_failure("I/O error: ", path.c_str(), "", true);
        }
    }
    search.last_lookup.pattern = pattern;
    search.last_lookup.attributes = search.attributes;
    search.last_lookup.entry = entry;
    search.last_lookup.valid = true;
    return report(entry);
}

} // namespace

void set_find_record(FindData* record) {
    state().record = record;
}

int16_t find_first(const char* pattern, uint8_t attributes) {
    end_search();
    host_clear_reason();
    host::FindRun& search = state();
    search.attributes = attributes;
    host::FindRun::Lookup& last = search.last_lookup;
    const bool repeated = last.valid && last.attributes == attributes && last.pattern == pattern;
    last.valid = false;
    if (repeated) {
        return report(last.entry);
    }
    const size_t end =
        names::directory_prefix_length(pattern, is_path_separator, HAS_DRIVE_LETTERS);
    const std::string prefix(pattern, end);
    search.pattern.assign(pattern + end);

    int16_t error = 0;
    host::Directory* directory = host::find_calls().open_directory(prefix, error);
    if (directory == nullptr) {
        return error;
    }
    if (search.pattern.empty()) {
        host::find_calls().close_directory(directory);
        return nothing_matched(ERROR_NO_MORE_FILES);
    }
    if (!names::has_wildcard(search.pattern.c_str()) || (attributes & FIND_AS_NAMED) != 0) {
        // A name without wildcards names one entry: looked up, not searched for.
        return find_named(directory, prefix, pattern);
    }
    search.directory = directory;
    return nothing_matched(read_on());
}

int16_t find_next() {
    host_clear_reason();
    return read_on();
}

void found_identity(uint8_t* identity) {
    std::memcpy(identity, state().identity, FILE_IDENTITY_SIZE);
}

namespace host {

const FindCalls& native_find_calls() {
    static const FindCalls calls = {
        native_find::open_directory,      native_find::look_up,       native_find::read_entry,
        native_find::close_directory,     native_find::is_own_output, native_find::is_own_program,
        native_find::same_letter_on_disk,
    };
    return calls;
}

FindCalls& find_calls() {
    static FindCalls calls = native_find_calls();
    return calls;
}

bool same_letter(uint32_t a, uint32_t b) {
    return find_calls().same_letter(a, b);
}

} // namespace host

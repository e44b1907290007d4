// What a conversion passes over: each kind of file that clearing bit 7 would spoil is left
// untouched with one line on standard error, in every mode, unless --force; and quib's own
// program, which no mode converts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/tables/tables.h"

namespace {

using namespace std::string_literals;

// The header every document of release 5 to 7 begins with: one sequence of type 0, 128 bytes,
// its count 0x7D (the bytes after the count through the closing 1D) at both ends.
std::string release_5_header() {
    std::string header = "\x1D\x7D\x00\x00\x50"s;
    header.resize(125, '\0');
    return header + "\x7D\x00\x1D"s;
}

// A picture: its signature holds a 0x1A, and more than a record of bytes, NULs among them,
// follows it, so that 0x1A is no end mark.
std::string picture() {
    std::string bytes = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s;
    for (int i = 0; i < 400; ++i) {
        bytes += static_cast<char>((i * 37) & 0xFF);
    }
    return bytes;
}

struct Kind {
    const char* name;
    std::string data;
    const char* passed_over_as; // the reason a conversion gives, or nullptr: converted
};

void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

const Kind KINDS[] = {
    {"Program",
     "\x7F"
     "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3E\x00\xE8\x00\x00\x00\x00\xC3"s,
     "binary"},
    {"Picture", picture(), "binary"},
    {"Utf8Note", "caf\xC3\xA9 au lait, na\xC3\xAFve\n", "UTF-8 text"},
    {"Utf16Note",
     "\xFF\xFE"
     "c\x00"
     "a\x00"
     "f\x00"
     "\xE9\x00"
     "\r\x00\n\x00"s,
     "UTF-16 text"},
    {"Release5Document", release_5_header() + "Dear Sir,\r\n\x8D\nThe letter.\r\n",
     "WordStar document of release 5 or later"},
    {"ExtendedCharacters", "Th\xE5 caf\xE5 \x1B\x82\x1C is ope\xEE.\r\n",
     "WordStar document with extended characters"},
    {"Latin1Text", "caf\xE9 cr\xE8me br\xFBl\xE9\x65 na\xEFve\n", nullptr},
    {"SevenBitText", "plain text\n", nullptr},
    {"WordStarDocument", tables::fixture("WS"), nullptr},
};

struct Mode {
    const char* name;
    std::vector<std::string> options;
    bool asks;   // -q: a y line for each question
    bool forced; // --force
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

const Mode MODES[] = {
    {"Safe", {}, false, false},           {"InPlace", {"-f"}, false, false},
    {"Asked", {"-q"}, true, false},       {"AskedInPlace", {"-fq"}, true, false},
    {"Forced", {"--force"}, false, true}, {"ForcedInPlace", {"-f", "--force"}, false, true},
};

class PassedOver : public testing::TestWithParam<std::tuple<Kind, Mode>> {};

// The file of the kind named before a WordStar document: the document
// converts whatever happens to the other file, and the run ends with status 0.
TEST_P(PassedOver, UnlessForced) {
    const auto& [kind, mode] = GetParam();
    const std::string document = tables::fixture("WS");
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"A.DAT", e2e::file(kind.data)}, {"B.WS", e2e::file(document)}});
    e2e::Run run;
    run.args = mode.options;
    run.args.insert(run.args.end(), {"A.DAT", "B.WS"});
    run.cwd = root.path();
    // -f reads the replies from the terminal itself, which a test has not: typed into a pipe
    // for -q, and for -fq with no terminal every question is answered no.
    run.input = mode.asks ? "y\ny\n" : "";
    const bool keys = !(mode.asks && mode.options[0] == "-fq");
    const e2e::Outcome outcome = e2e::run_quib(run);

    const bool passed = kind.passed_over_as != nullptr && !mode.forced;
    std::string out;
    for (const char* name : {"A.DAT", "B.WS"}) {
        if (name == std::string("A.DAT") && passed && mode.asks) {
            continue; // judged before the question, and not asked about
        }
        out += mode.asks ? "quib " + std::string(name) + "? " + (keys ? "y" : "") + "\n"
                         : std::string(name) + "\n";
    }
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, passed ? "quib: A.DAT: "s + kind.passed_over_as +
                                        ", not converted (--force converts it)\n"
                                  : "");
    EXPECT_EQ(outcome.status, 0);
    const bool converted = keys && !passed;
    EXPECT_EQ(e2e::read_tree(root.path()),
              (e2e::Tree{{"A.DAT", e2e::file(converted ? e2e::strip(kind.data) : kind.data)},
                         {"B.WS", e2e::file(keys ? e2e::strip(document) : document)}}));
}

INSTANTIATE_TEST_SUITE_P(E2E, PassedOver,
                         testing::Combine(testing::ValuesIn(KINDS), testing::ValuesIn(MODES)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// A file larger than a block is judged on all of it, in both modes (in place, read before the
// first block is rewritten): a UTF-8 character or a NUL in a file of ASCII, at its start or at
// its very end.
TEST(PassedOver, JudgedOnTheWholeFile) {
    const std::string ascii(600'000, 'a');
    for (const std::string& data :
         {ascii + "caf\xC3\xA9\n"s, ascii + "\x00"s, "caf\xC3\xA9\n"s + ascii, "\x00"s + ascii}) {
        for (const bool in_place : {false, true}) {
            e2e::TempDir root;
            e2e::make_tree(root.path(), {{"A.TXT", e2e::file(data)}});
            e2e::Run run;
            run.args = in_place ? std::vector<std::string>{"-f", "A.TXT"}
                                : std::vector<std::string>{"A.TXT"};
            run.cwd = root.path();
            const e2e::Outcome outcome = e2e::run_quib(run);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_NE(outcome.err.find("A.TXT: "), std::string::npos) << outcome.err;
            EXPECT_EQ(e2e::read_tree(root.path()), (e2e::Tree{{"A.TXT", e2e::file(data)}}));
        }
    }
}

// Bytes quib's reads gave it, from strace's log of read and pread64.
uint64_t bytes_read(const std::string& log) {
    uint64_t total = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.rfind(") = ");
        if (equals != std::string::npos && line[equals + 4] != '-') {
            total += std::stoull(line.substr(equals + 4));
        }
    }
    return total;
}

// -f judges a file of several blocks by a read to its end before its first write; a file in
// which that read found no byte with bit 7 (converted before) is left there, not read again.
TEST(InPlace, AConvertedFileIsReadOnce) {
    if (!e2e::can_trace()) {
        GTEST_SKIP() << "needs strace";
    }
    const std::string converted(600'000, 'a');
    const std::string marked = converted + "\xE5";
    for (const std::string& data : {converted, marked}) {
        e2e::TempDir root;
        e2e::TempDir logs;
        e2e::make_tree(root.path(), {{"A.WS", e2e::file(data)}});
        const std::string log = logs.at("reads.log");
        e2e::Run run;
        run.wrapper = {"/usr/bin/strace", "-qq", "-o", log, "-e", "trace=read,pread64"};
        run.args = {"-f", "A.WS"};
        run.cwd = root.path();
        const e2e::Outcome outcome = e2e::run_quib(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const uint64_t read = bytes_read(e2e::read_file(log));
        if (data == converted) {
            EXPECT_LT(read, data.size() + data.size() / 2);
            EXPECT_EQ(e2e::read_tree(root.path()), (e2e::Tree{{"A.WS", e2e::file(data)}}));
        } else {
            EXPECT_GE(read, 2 * data.size());
            EXPECT_EQ(e2e::read_tree(root.path()),
                      (e2e::Tree{{"A.WS", e2e::file(converted + "e")}}));
        }
    }
}

struct OwnProgramCase {
    const char* name;
    const char* words; // quib's words, after ./quib
    const char* out;
    const char* err;
    int status;
};

void PrintTo(const OwnProgramCase& c, std::ostream* out) {
    *out << c.name;
}

const OwnProgramCase OWN_PROGRAM[] = {
    {"Wildcard", "'*'", "LETTER\n", "", 0},
    {"WildcardForced", "--force '*'", "LETTER\n", "", 0},
    {"WildcardInPlace", "-f --force '*'", "LETTER\n", "", 0},
    {"Folder", "--force .", "./LETTER\n", "", 0},
    {"Named", "LETTER quib", "", "quib: I/O error: quib: the program itself\n", 2},
    {"NamedForcedInPlace", "-f --force LETTER ./quib", "",
     "quib: I/O error: ./quib: the program itself\n", 2},
};

class OwnProgram : public testing::TestWithParam<OwnProgramCase> {};

// A copy of quib run from the folder it stands in, beside a document named as DOS names a
// program, never converts itself: a wildcard or the folder passes over it, and named it is
// refused before any file is touched.
TEST_P(OwnProgram, IsNeverConverted) {
    const OwnProgramCase& c = GetParam();
    const std::string document = tables::fixture("WS");
    e2e::TempDir root;
    e2e::make_tree(root.path(), {{"LETTER", e2e::file(document)}});
    e2e::Run run;
    run.script = "cp \"$(command -v quib)\" quib && ./quib "s + c.words;
    run.cwd = root.path();
    const e2e::Outcome outcome = e2e::run_quib(run);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(e2e::read_file(root.at("quib")), e2e::read_file(QUIB_BINARY));
    EXPECT_EQ(e2e::read_file(root.at("LETTER")), c.status == 0 ? e2e::strip(document) : document);
}

INSTANTIATE_TEST_SUITE_P(E2E, OwnProgram, testing::ValuesIn(OWN_PROGRAM),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

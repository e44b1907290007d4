// The command-line rows every suite shares (tests/tables/options.txt), run by the logic over the
// in-memory DOS volume with DOS's conventions: the words as its command tail, CR LF line ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/memvol/memvol.h"
#include "tests/tables/tables.h"

namespace {

// Puts a CR before each LF, so the text passed in must have bare LF ends: "a\n" becomes "a\r\n",
// while a CR already there would come out doubled.
std::string crlf(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return lines;
}

std::string help_screen() {
    // Binary mode keeps the host from changing line ends before crlf() adds its own.
    std::ifstream file(QUIB_HELP_FILE, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return crlf(text.str());
}

class Options : public testing::TestWithParam<tables::OptionRow> {};

TEST_P(Options, Run) {
    const tables::OptionRow& row = GetParam();
    memvol::Volume volume;
    volume.add_file("A.DOC", tables::WS);
    std::string tail;
    for (const std::string& word : row.words) {
        // The first word goes in without a blank, so an empty tail stays empty and two words get
        // one blank between them.
        tail += (tail.empty() ? "" : " ") + word;
    }
    const auto run = memvol::run_program(volume, tail.c_str());

    std::string output;
    int status = 0;
    std::string after = tables::WS;
    if (row.outcome == "help") {
        output = help_screen();
    } else if (row.outcome == "converts") {
        output = "A.DOC\r\n";
        after = tables::strip(tables::WS);
    } else if (row.outcome == "bad") {
        output = "quib: bad option " + row.argument + "\r\n";
        status = 2;
    } else {
        // The values set above are the expectations of "none"; any other unknown outcome word
        // stops the test here instead of passing for it.
        ASSERT_EQ(row.outcome, "none") << row.name;
    }
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(volume.contents("A.DOC"), after);
    if (row.outcome != "converts") {
        EXPECT_TRUE(volume.log().empty()); // not even a search
    }
}

INSTANTIATE_TEST_SUITE_P(Tail, Options, testing::ValuesIn(tables::option_rows(tables::Host::dos)),
                         [](const testing::TestParamInfo<tables::OptionRow>& info) {
                             // The index in front keeps the test names unique even where two rows
                             // share a name.
                             return std::to_string(info.index) + "_" +
                                    tables::test_name(info.param.name);
                         });

} // namespace

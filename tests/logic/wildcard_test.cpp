// The DOS wildcard matcher under each rule: DOS's bytes, the hosts' characters (one UTF-8
// sequence, a byte that is no UTF-8 counting as one), and a case rule beyond ASCII as quib.exe
// has it.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "platform/host/dos_wildcard.h"

namespace {

// A few letters in two cases, for the rule that knows case beyond ASCII.
bool same_test_letter(uint32_t a, uint32_t b) {
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {0xC9, 0xE9}, {0xDC, 0xFC}, {0xC6, 0xE6}, {0x3A9, 0x3C9}, {0x10400, 0x10428}};
    for (const auto& [upper, lower] : pairs) {
        if ((a == upper && b == lower) || (a == lower && b == upper)) {
            return true;
        }
    }
    return false;
}

constexpr NameRule CHARACTERS{true, nullptr};
constexpr NameRule CHARACTERS_AND_CASE{true, &same_test_letter};

struct MatchCase {
    const char* pattern;
    const char* name;
    bool dos;        // bytes, ASCII case
    bool characters; // characters, ASCII case (Linux)
    bool with_case;  // characters, case beyond ASCII (Windows)
};

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, UnderEachRule) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.dos) << "bytes";
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name, CHARACTERS), c.characters) << "characters";
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name, CHARACTERS_AND_CASE), c.with_case)
        << "characters and case";
}

INSTANTIATE_TEST_SUITE_P(
    Names, Match,
    ::testing::Values(
        // ? is one character, or nothing at the end of a part.
        MatchCase{"??.WS", "AB.WS", true, true, true},
        MatchCase{"??.WS", "\xC3\xA9.WS", true, true, true},         // é, two bytes
        MatchCase{"??.WS", "\xE6\x97\xA5.WS", false, true, true},    // 日, three bytes
        MatchCase{"?.WS", "\xC3\xA9.WS", false, true, true},         // é
        MatchCase{"?.WS", "\xE6\x97\xA5.WS", false, true, true},     // 日
        MatchCase{"?.WS", "\xF0\x9D\x84\x9E.WS", false, true, true}, // a character past U+FFFF
        MatchCase{"???.WS", "\xC3\x86\xC3\x98\xC3\x85.WS", false, true, true}, // ÆØÅ
        MatchCase{"??.WS", "\xC3\x86\xC3\x98\xC3\x85.WS", false, false, false},
        MatchCase{"A?C",
                  "A\xE6\x97\xA5"
                  "C",
                  false, true, true},
        MatchCase{"A?C",
                  "A\xE6\x97\xA5\xE6\x97\xA5"
                  "C",
                  false, false, false},
        MatchCase{"?.?", "\xE6\x97\xA5.\xE6\x9C\xAC", false, true, true}, // 日.本
        MatchCase{"?\xC3\xA9.WS", "X\xC3\xA9.WS", true, true, true},
        // A byte that begins no well-formed sequence is one character by itself.
        MatchCase{"?.WS", "\xFF.WS", true, true, true},
        MatchCase{"?.WS", "\xC3.WS", true, true, true},            // cut short
        MatchCase{"?.WS", "\xC3\xA9\xA9.WS", false, false, false}, // é, a stray continuation
        MatchCase{"??.WS", "\xC3\xA9\xA9.WS", false, true, true},
        MatchCase{"?.WS", "\xE6\x97.WS", false, false, false}, // two bytes of three
        MatchCase{"??.WS", "\xE6\x97.WS", true, true, true},
        MatchCase{"?.WS", "\xC0\xAF.WS", false, false, false},     // an overlong "/"
        MatchCase{"?.WS", "\xE0\x80\xAF.WS", false, false, false}, // overlong in three bytes
        MatchCase{"???.WS", "\xE0\x80\xAF.WS", true, true, true},
        MatchCase{"?.WS", "\xF0\x80\x80\xAF.WS", false, false, false}, // and in four
        MatchCase{"?.WS", "\xED\xA0\x80.WS", false, false, false},     // a surrogate
        MatchCase{"???.WS", "\xED\xA0\x80.WS", true, true, true},
        MatchCase{"?.WS", "\xF4\x90\x80\x80.WS", false, false, false}, // past U+10FFFF
        // * and the extension rules are those of DOS under every rule.
        MatchCase{"*.WS", "\xE6\x97\xA5\xE6\x9C\xAC.ws", true, true, true},
        MatchCase{"*", "\xE6\x97\xA5.WS", false, false, false},
        MatchCase{"\xE6\x97\xA5*", "\xE6\x97\xA5\xE6\x9C\xAC", true, true, true},
        // Case: ASCII letters always; beyond ASCII only where the rule knows it.
        MatchCase{"ab?.ws", "ABC.WS", true, true, true},
        MatchCase{"M\xC3\x9CLLER.*", "M\xC3\xBCller.ws", false, false, true}, // MÜLLER, Müller
        MatchCase{"\xCF\x89*.DOC", "\xCE\xA9mega.doc", false, false, true},   // ω*, Ωmega
        MatchCase{"\xC3\xA6*.*", "\xC3\x86SOP.DOC", false, false, true},      // æ*, ÆSOP
        MatchCase{"\xF0\x90\x90\x80.WS", "\xF0\x90\x90\xA8.ws", false, false, true},
        // A byte that is no UTF-8 is only ever itself: 0xC9 is no É.
        MatchCase{"\xC9.WS", "\xC3\xA9.WS", false, false, false},
        MatchCase{"\xC9.WS", "\xC9.ws", true, true, true}));

} // namespace

namespace {

// The hosts add names with several dots to "NAME.*", and nothing else.
constexpr NameRule DOTTED{true, nullptr, true};

struct DottedCase {
    const char* pattern;
    const char* name;
    bool dos;    // DOS's rule
    bool dotted; // the hosts'
};

class Dotted : public ::testing::TestWithParam<DottedCase> {};

TEST_P(Dotted, NameDotStarFindsNamesWithSeveralDots) {
    const DottedCase& c = GetParam();
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.dos) << "DOS";
    EXPECT_EQ(dos_wildcard_match(c.pattern, c.name, DOTTED), c.dotted) << "hosts";
}

INSTANTIATE_TEST_SUITE_P(
    Names, Dotted,
    ::testing::Values(DottedCase{"my.*", "my.letter.ws", false, true},
                      DottedCase{"a.*", "a.tar.gz", false, true},
                      DottedCase{"A.*", "a.tar.gz", false, true}, // case, as ever
                      DottedCase{"a?.*", "ab.tar.gz", false, true},
                      DottedCase{"a.*", "a.txt", true, true}, DottedCase{"a.*", "a", true, true},
                      // The name must begin with NAME and a dot, with more behind it.
                      DottedCase{"a.*", "ab.tar.gz", false, false},
                      DottedCase{"my.*", "xmy.letter", false, false},
                      DottedCase{"a.*", "a..", false, true}, // "a." then "."
                      // Only an extension of * alone: other patterns keep the last dot.
                      DottedCase{"my.l*", "my.letter.ws", false, false},
                      DottedCase{"my.*s", "my.letter.ws", false, false},
                      DottedCase{"*.ws", "my.letter.ws", true, true}));

} // namespace

// strip_high_bits on its own: every byte of a block loses bit 7, wherever it stands in the
// chunks the loop works in (first, last, across a chunk's end, in the bytes left over), and the
// result says whether any byte had it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/convert.h"

namespace {

struct Case {
    size_t size;
    std::vector<size_t> high; // the bytes that have bit 7, in a block of 'a'
};

TEST(StripHighBits, ClearsBit7OfEveryByteWhereverItStands) {
    const Case cases[] = {
        {0, {}},
        {1, {0}},
        {255, {254}},
        {256, {255}},
        {256, {0}},
        {257, {256}},
        {1024, {255}},
        {1024, {511, 767, 1023}},
        {1024 + 100, {1024 + 99}},
        {3 * 256 + 7, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> block(c.size, 'a');
        for (const size_t i : c.high) {
            block[i] = 0xE1;
        }
        const bool said_high = strip_high_bits(block.data(), block.size()) != 0;
        EXPECT_EQ(said_high, !c.high.empty()) << c.size;
        EXPECT_EQ(std::string(block.begin(), block.end()), std::string(c.size, 'a'))
            << c.size << " bytes, high at " << (c.high.empty() ? 0 : c.high.front());
    }
    // Every byte high, over several chunks and a tail.
    std::vector<uint8_t> all(5 * 256 + 3, 0xFF);
    EXPECT_NE(strip_high_bits(all.data(), all.size()), 0);
    EXPECT_EQ(all, std::vector<uint8_t>(all.size(), 0x7F));
}

} // namespace

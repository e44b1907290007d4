// The page writer on any marked text: no fault under the sanitizers; every element that opens
// closes, innermost first; no byte of the text makes a tag; and the page is the same whether the
// text comes whole or in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/wordstar_page.h"

namespace {

using fuzz::check;
using fuzz::collect;

// The elements the writer makes; any other tag came from the text.
const char* const ELEMENTS[] = {
    "html", "head", "meta", "title", "style", "body", "article", "h2", "p",  "pre",  "hr", "b",
    "u",    "i",    "s",    "sup",   "sub",   "a",    "section", "ol", "li", "span", "br"};

bool is_void(const std::string& name) {
    return name == "meta" || name == "hr" || name == "br";
}

void check_nesting(const std::string& page) {
    std::vector<std::string> open;
    const size_t html = page.find("<html>");
    check(html != std::string::npos);
    for (size_t at = html; at != std::string::npos; at = page.find('<', at + 1)) {
        const bool closing = page[at + 1] == '/';
        const size_t start = at + (closing ? 2 : 1);
        size_t end = start;
        while (end < page.size() && page[end] >= 'a' && page[end] <= 'z') {
            ++end;
        }
        if (end < page.size() && page[end] == '2') {
            ++end; // h2
        }
        const std::string name = page.substr(start, end - start);
        bool known = false;
        for (const char* element : ELEMENTS) {
            known = known || name == element;
        }
        check(known);
        if (is_void(name)) {
            continue;
        }
        if (closing) {
            check(!open.empty() && open.back() == name);
            open.pop_back();
        } else {
            open.push_back(name);
        }
    }
    check(open.empty() && page.compare(page.size() - 8, 8, "</html>\n") == 0);
}

std::unique_ptr<wordstar::PageWriter> writer = std::make_unique<wordstar::PageWriter>();

// The bytes as two documents, split at the first 0x1A, fed in pieces of `piece`.
std::string page_of(const uint8_t* data, size_t size, size_t piece, size_t buffer_size) {
    std::string page;
    std::vector<uint8_t> buffer(buffer_size);
    const auto* mark = static_cast<const uint8_t*>(std::memchr(data, 0x1A, size));
    const size_t first = mark == nullptr ? size : static_cast<size_t>(mark - data);
    writer->start(collect, &page, buffer.data(), buffer.size(), mark != nullptr);
    const size_t ends[] = {first, size};
    size_t at = 0;
    for (size_t document = 0; document < (mark != nullptr ? 2U : 1U); ++document) {
        writer->begin_document(data, first < 40 ? first : 40);
        for (; at < ends[document]; at += piece) {
            const size_t left = ends[document] - at;
            writer->feed(data + at, left < piece ? left : piece);
        }
        at = ends[document] + 1;
        writer->end_document();
    }
    writer->finish();
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string whole = page_of(data, size, size + 1, 4096);
    check_nesting(whole);
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
    check(page_of(data, size, piece, 64) == whole);
    return 0;
}

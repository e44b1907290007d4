#!/usr/bin/env python3
"""The pages of `quib --html` in a real browser.

Each page is parsed first by html5lib in strict mode (any parse error fails), then opened in
headless Chromium through chromedriver; what the browser renders is compared with the text of
`quib --text --paragraphs`, which the page is made from, and with the document's own bytes.

Exit status: 0 when every check passed, 1 on a failure, 77 when chromium or its driver is
missing (a failure instead when the environment variable CI is "true"). The shared samples are
read where their folder exists; without it only the bundled ones are.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import html5lib
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

SKIP = 77
ARGS = None
BROWSER = None

# The document's text as the browser renders it, each note's reference replaced by its text in
# brackets (as --text writes a note) and the notes' lists and the articles' names left out; one
# string an article.
RENDERED_ARTICLES = """
for (const ref of Array.from(document.querySelectorAll('sup.ref'))) {
  const id = ref.querySelector('a').getAttribute('href').slice(1);
  const text = document.getElementById(id).querySelector('span.text').innerText;
  ref.replaceWith('[' + text + ']');
}
for (const e of Array.from(document.querySelectorAll('section.notes, h2.name'))) e.remove();
return Array.from(document.querySelectorAll('article')).map(a => a.innerText);
"""

# Every character of the text that is no blank, with what the browser shows of it: bold
# (a weight of 600 or more) and underlined (an element around it with an underline).
RENDERED_EMPHASIS = """
const out = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (parent.closest('section.notes, h2.name, sup.ref')) continue;
  const bold = parseInt(getComputedStyle(parent).fontWeight) >= 600;
  let underline = false;
  for (let e = parent; e && e !== document.body; e = e.parentElement) {
    if (getComputedStyle(e).textDecorationLine.includes('underline')) underline = true;
  }
  for (const c of node.data) {
    if (c > ' ' && c <= '~' && c !== '-') out.push([c, bold, underline]);
  }
}
return out;
"""


def run_quib(*args, cwd=None):
    return subprocess.run([ARGS.quib, *map(str, args)], capture_output=True, cwd=cwd)


def page_of(*paths):
    result = run_quib("--html", *paths)
    if result.returncode != 0:
        raise AssertionError(f"quib --html failed: {result.stderr.decode(errors='replace')}")
    return result.stdout


def text_of(path):
    result = run_quib("--text", "--paragraphs", path)
    if result.returncode != 0:
        raise AssertionError(f"quib --text failed: {result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8")


def strictly_parsed(page):
    """html5lib's strict parser raises on the first parse error."""
    html5lib.HTMLParser(strict=True).parse(page)


def show(page, name):
    """Opens `page` (bytes) in the browser, from a file of the work folder."""
    path = Path(ARGS.work) / "pages" / (name + ".html")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(page)
    BROWSER.get(path.resolve().as_uri())


def script(code, *args):
    return BROWSER.execute_script(code, *args)


def emphasis_of(document):
    """What WordStar prints bold (02, 04) or underlined (13), from the document's bytes: each
    character that is no blank, as the page shows it. Lines of dot commands print nothing but
    headers, whose text is printed; the toggles flip their attribute wherever they stand."""
    data = bytes(b & 0x7F for b in document.split(b"\x1a")[0])
    bold = double = underline = False
    out = []
    for line in data.split(b"\n"):
        if line.startswith(b"."):
            header = re.match(rb"\.(he|h[1-5])", line, re.IGNORECASE)
            if not header:
                continue
            line = line[header.end():]
        for c in line:
            if c == 0x02:
                bold = not bold
            elif c == 0x04:
                double = not double
            elif c == 0x13:
                underline = not underline
            elif 0x20 < c <= 0x7E and c != ord("-"):
                out.append([chr(c), bold or double, underline])
    return out


def first_difference(got, expected):
    for i, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            near = "".join(c for c, _, _ in expected[max(0, i - 30):i + 10])
            return f"at character {i} ({near!r}): the page shows {a}, the document prints {b}"
    return f"{len(got)} characters on the page, {len(expected)} in the document"


def samples():
    """The bundled samples, and the shared ones where their folder exists."""
    found = {}
    for folder in (ARGS.samples, ARGS.bundled):
        if folder and Path(folder).is_dir():
            for path in sorted(Path(folder).iterdir()):
                if path.is_file() and path.name != "SOURCES.md":
                    found[path.name] = path
    return [found[name] for name in sorted(found)]


def lines_of(text):
    return text.split("\n")


class Samples(unittest.TestCase):
    def test_every_sample(self):
        checked = samples()
        self.assertTrue(checked, "no sample found")
        for path in checked:
            with self.subTest(sample=path.name):
                self.check_sample(path)

    def check_sample(self, path):
        page = page_of(path)
        strictly_parsed(page)
        text = text_of(path)
        show(page, path.name)
        self.assertEqual(len(BROWSER.find_elements(By.TAG_NAME, "script")), 0)
        self.assertNotEqual(BROWSER.title, "")

        # Emphasis: what the document prints bold or underlined, and nothing else.
        got = script(RENDERED_EMPHASIS)
        expected = emphasis_of(path.read_bytes())
        self.assertTrue(got == expected, first_difference(got, expected))

        # Page breaks: one for each of the text's, each breaking the printed page.
        breaks = script("return Array.from(document.querySelectorAll('hr.page'))"
                        ".map(e => getComputedStyle(e).breakAfter)")
        self.assertEqual(breaks, ["page"] * lines_of(text).count("\f"))

        # Each wrapped paragraph is one line of the text, whose blanks the browser may collapse;
        # each line of a block of lines or a header is a line of the text, every blank kept.
        text_lines = set(lines_of(text))
        collapsed = {" ".join(line.split()) for line in text_lines}
        blocks = script(RENDERED_ARTICLES.replace(
            "return Array.from(document.querySelectorAll('article')).map(a => a.innerText);",
            "return Array.from(document.querySelectorAll('p, pre'))"
            ".map(e => [e.tagName, e.innerText]);"))
        for tag, shown in blocks:
            if tag == "P" and "\n" not in shown and " ".join(shown.split()) in collapsed:
                continue
            for line in lines_of(shown) if tag == "PRE" else [shown]:
                self.assertIn(line, text_lines, f"a line of a <{tag.lower()}> is no line of the text")

        # The words: exactly those of the text, in its order.
        (article,) = script(RENDERED_ARTICLES)
        self.assertEqual(article.split(), text.split())


def write(folder, name, data):
    path = Path(folder) / name
    path.write_bytes(data)
    return path


def sequence(kind, body):
    """A symmetrical sequence of release 5 and later: its count (of the type, the body and the
    three bytes that close it) at both ends."""
    n = 1 + len(body) + 3
    count = bytes([n & 0xFF, n >> 8])
    return b"\x1d" + count + bytes([kind]) + body + count + b"\x1d"


# A release-7 header (the release byte, then the layout's fields), and a note: its type, five
# bytes of counts and flags, its text.
HEADER = sequence(0, b"\x50" + bytes(120))


def note(kind, text):
    return sequence(kind, b"\x01\x02\x03\x04\x05" + text)


class Fixtures(unittest.TestCase):
    def setUp(self):
        self.folder = Path(ARGS.work) / "fixtures" / self.id().rsplit(".", 1)[-1]
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)

    def shown(self, *paths):
        page = page_of(*paths)
        strictly_parsed(page)
        show(page, self.id().rsplit(".", 1)[-1])
        return page

    def style_of_word(self, word, prop):
        return script("""
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (node.data.trim() === arguments[0]) return getComputedStyle(node.parentElement)[arguments[1]];
}
return null;""", word, prop)

    def test_each_toggle_as_the_browser_renders_it(self):
        doc = write(self.folder, "TOGGLES.WS",
                    b"plain \x02bold\x02 \x04double\x04 \x13under\x13 \x19slanted\x19 "
                    b"\x18struck\x18 x \x14raised\x14 x \x16lowered\x16 plainer\r\n\x1a")
        self.shown(doc)
        cases = [("bold", "fontWeight", "700"), ("double", "fontWeight", "700"),
                 ("under", "textDecorationLine", "underline"),
                 ("slanted", "fontStyle", "italic"),
                 ("struck", "textDecorationLine", "line-through"),
                 ("raised", "verticalAlign", "super"), ("lowered", "verticalAlign", "sub")]
        for word, prop, value in cases:
            with self.subTest(word=word):
                self.assertEqual(self.style_of_word(word, prop), value)
        for word in ("plain", "plainer"):
            for prop, value in (("fontWeight", "400"), ("textDecorationLine", "none"),
                                ("fontStyle", "normal"), ("verticalAlign", "baseline")):
                with self.subTest(word=word, prop=prop):
                    self.assertEqual(self.style_of_word(word, prop), value)

    def test_wrapped_paragraph_is_one_line_and_a_table_keeps_its_blanks(self):
        # Three lines WordStar wrapped (soft spaces A0, soft returns 8D), a table ended by hand.
        doc = write(self.folder, "MIXED.WS",
                    b"A\xa0short\xa0paragraph\x8d\nof\xa0three\xa0lines,\x8d\nwrapped.\r\n\r\n"
                    b"Name      Size  Kind\r\nA.WS        12  text\r\nB.WS      1024  data\r\n\x1a")
        self.shown(doc)
        paragraphs = script("return Array.from(document.querySelectorAll('p')).map(p => "
                            "[p.innerText, p.getClientRects().length, p.getBoundingClientRect()"
                            ".height / parseFloat(getComputedStyle(p).lineHeight)])")
        self.assertEqual(len(paragraphs), 1)
        shown, boxes, lines = paragraphs[0]
        self.assertEqual(shown, "A short paragraph of three lines, wrapped.")
        self.assertEqual(boxes, 1)
        self.assertLess(lines, 1.5)
        tables = script("return Array.from(document.querySelectorAll('pre')).map(p => p.innerText)")
        self.assertEqual(tables, ["Name      Size  Kind\nA.WS        12  text\nB.WS      1024  data"])
        self.assertEqual(script("return getComputedStyle(document.querySelector('pre')).whiteSpace"),
                         "pre-wrap")

    def test_page_breaks(self):
        doc = write(self.folder, "BREAKS.WS", b"one\r\n.pa\r\ntwo\r\n\x0cthree\r\n\x1a")
        self.shown(doc)
        breaks = script("return Array.from(document.querySelectorAll('hr.page'))"
                        ".map(e => getComputedStyle(e).breakAfter)")
        self.assertEqual(breaks, ["page", "page"])
        (article,) = script(RENDERED_ARTICLES)
        self.assertEqual(article.split(), ["one", "two", "three"])

    def test_release_7_accents_and_linked_notes(self):
        doc = write(self.folder, "NOTES.WS",
                    HEADER + b"Caf\x1b\x82\x1c au lait" + note(3, b"See \x1b\x81\x1cber.") +
                    b" and more" + note(4, b"An \x02end\x02 note.") + b"\r\n\x1a")
        self.shown(doc)
        refs = script("return Array.from(document.querySelectorAll('sup.ref a'))"
                      ".map(a => [a.id, a.getAttribute('href'), a.innerText])")
        self.assertEqual([r[2] for r in refs], ["1", "2"])
        for (ref_id, href, _), kind, text in zip(refs, ("footnote", "endnote"),
                                                 ("See über.", "An end note.")):
            with self.subTest(note=text):
                item = BROWSER.find_element(By.ID, href[1:])
                self.assertEqual(item.get_attribute("class"), kind)
                self.assertEqual(item.find_element(By.CSS_SELECTOR, "span.text").text, text)
                back = item.find_element(By.CSS_SELECTOR, "a.back").get_attribute("href")
                self.assertEqual(back.rsplit("#", 1)[1], ref_id)
        self.assertEqual(self.style_of_word("end", "fontWeight"), "700")
        BROWSER.find_element(By.CSS_SELECTOR, "sup.ref a").click()
        self.assertEqual(script("return location.hash"), refs[0][1])
        (article,) = script(RENDERED_ARTICLES)
        self.assertEqual(article.split(), text_of(doc).split())
        self.assertIn("Café au lait[See über.] and more[An end note.]", article)

    def test_markup_in_the_text_and_the_name_is_text(self):
        doc = write(self.folder, "a<b>&c'.WS", b"<script>alert(1)</script> & <b>\r\n\x1a")
        page = self.shown(doc)
        self.assertNotIn(b"<script", page)
        self.assertEqual(len(BROWSER.find_elements(By.TAG_NAME, "script")), 0)
        self.assertEqual(len(BROWSER.find_elements(By.CSS_SELECTOR, "article b")), 0)
        self.assertEqual(BROWSER.title, "a<b>&c'.WS")
        (article,) = script(RENDERED_ARTICLES)
        self.assertEqual(article, "<script>alert(1)</script> & <b>")

    def documents(self):
        first = write(self.folder, "ONE.WS", b".he The Book\r\nFirst \x02chapter\x02.\r\n\x1a")
        second = write(self.folder, "TWO.WS", b"Second\xa0one,\x8d\nwrapped" +
                       b".\r\n\x1a")
        return first, second

    def test_several_files_on_one_page(self):
        first, second = self.documents()
        self.shown(first, second)
        self.assertEqual(BROWSER.title, "The Book")
        names = script("return Array.from(document.querySelectorAll('article > h2.name'))"
                       ".map(h => h.innerText)")
        self.assertEqual(names, ["ONE.WS", "TWO.WS"])
        articles = script(RENDERED_ARTICLES)
        self.assertEqual([a.split() for a in articles],
                         [text_of(first).split(), text_of(second).split()])

    def test_into_a_folder(self):
        first, second = self.documents()
        into = self.folder / "out"
        into.mkdir()
        result = run_quib("--html", "--into", into, first, second)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = [into / "ONE.WS.html", into / "TWO.WS.html"]
        self.assertEqual(result.stdout.decode().split("\n"), [str(p) for p in written] + [""])
        self.assertEqual(sorted(into.iterdir()), written)
        for path, doc, title in zip(written, (first, second), ("The Book", "TWO.WS")):
            with self.subTest(page=path.name):
                page = path.read_bytes()
                strictly_parsed(page)
                BROWSER.get(path.resolve().as_uri())
                self.assertEqual(BROWSER.title, title)
                self.assertEqual(len(BROWSER.find_elements(By.CSS_SELECTOR, "h2.name")), 0)
                (article,) = script(RENDERED_ARTICLES)
                self.assertEqual(article.split(), text_of(doc).split())
        # A page already there is never overwritten: the run is refused before anything is.
        before = {p: p.read_bytes() for p in written}
        again = run_quib("--html", "--into", into, second)
        self.assertEqual(again.returncode, 2)
        self.assertIn(b"file exists", again.stderr)
        self.assertEqual({p: p.read_bytes() for p in into.iterdir()}, before)


def start_browser():
    options = Options()
    options.binary_location = ARGS.chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1000,1400"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(ARGS.chromedriver), options=options)


def main():
    global ARGS, BROWSER
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quib", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--chromedriver", required=True)
    parser.add_argument("--bundled", required=True)
    parser.add_argument("--samples")
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    missing = [p for p in (ARGS.chromium, ARGS.chromedriver) if not shutil.which(p)]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"{', '.join(missing)} not found, and CI needs them: the browser suite fails")
            return 1
        print(f"{', '.join(missing)} not found: the browser suite is skipped")
        return SKIP
    if not ARGS.samples or not Path(ARGS.samples).is_dir():
        print(f"no shared samples in {ARGS.samples}: only the bundled ones are read")
    shutil.rmtree(ARGS.work, ignore_errors=True)
    Path(ARGS.work).mkdir(parents=True)
    BROWSER = start_browser()
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    finally:
        BROWSER.quit()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

"""The tables the suites share, as the Python suites read them (tables.h is the same for the C++
suites): the command-line rows of options.txt, the WordStar fixtures, and the one oracle of a
conversion."""

import json
from pathlib import Path

HERE = Path(__file__).resolve().parent

TRANSCRIPTS = json.loads((HERE / "transcripts.json").read_text())

# The fixtures, as bytes: WS is WordStar text (bit 7 on the last letter of words, soft returns
# 0x8D, soft spaces 0xA0, bytes after an end-of-file mark); MEMO and NOTE are short documents.
FIXTURES = {name: text.encode("latin-1") for name, text in TRANSCRIPTS["fixtures"].items()}
WS = FIXTURES["WS"]
MEMO = FIXTURES["MEMO"]
NOTE = FIXTURES["NOTE"]
OLD = FIXTURES["OLD"]

HOSTS = ("posix", "windows", "dos")


_STRIP_TABLE = bytes(b & 0x7F for b in range(256))


def strip(data):
    """Every byte with bit 7 cleared: what a converted file holds."""
    return bytes(data).translate(_STRIP_TABLE)


def option_rows(host):
    """The rows of options.txt that run on `host`: (name, words, outcome, argument)."""
    column = 2 + HOSTS.index(host)
    rows = []
    for line in (HERE / "options.txt").read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = [field.strip() for field in line.split("|")]
        if len(fields) != 5:
            raise ValueError(f"options.txt: not five fields: {line}")
        outcome = fields[column]
        if outcome == "-":
            continue
        kind, _, argument = outcome.partition(" ")
        rows.append((fields[0], fields[1].split(), kind, argument))
    return rows


def expand(text, values):
    """`text` with each "{KEY}" of `values` replaced."""
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def transcript_rows(host):
    """The rows of transcripts.json that run on `host`, each with the fields of the member named
    after the host laid over its own."""
    rows = []
    for row in TRANSCRIPTS["rows"]:
        if host not in row.get("hosts", ("posix", "windows")):
            continue
        laid = dict(row)
        laid.update(row.get(host, {}))
        rows.append(laid)
    return rows


def content(value):
    """A file of a row: the bytes of a fixture (converted when the name ends in *), b"" for
    empty; "dir" and "link:TARGET" are left for the suite to map."""
    if value == "empty":
        return b""
    if value.endswith("*"):
        return strip(FIXTURES[value[:-1]])
    return FIXTURES.get(value, value)

"""The tables the suites share, as the Python suites read them (tables.h is the same for the C++
suites): the command-line rows of options.txt, the WordStar fixtures, and the one oracle of a
conversion."""

from pathlib import Path

HERE = Path(__file__).resolve().parent

# WordStar text (bit 7 on the last letter of words, soft returns 0x8D, soft spaces 0xA0, bytes
# after an end-of-file mark), and other small documents.
WS = b"Dea\xf2 Sir\xac\x8d\nTh\xe5\xa0report\xa0is\xa0don\xe5.\x8d\n\x1aafter\xa0EOF\xff\x80"
MEMO = b"M\xe5mo\x8d\n"
NOTE = b"\xce\xef\xf4\xe5\x8d\n"
OLD = b"old data\n"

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

#!/usr/bin/env python3
"""quib.exe under wine: whole runs as a Windows user sees them.

The suite makes its own wine prefix (and one for the ordinary user nobody, where it runs as
root), keeps one wineserver running for it, and runs each case as its own process of quib.exe
in a folder of its own, in parallel. A case gives the arguments, the files before, and then
standard output, standard error, the exit status and every file after (temporaries included).

Where wine departs from Windows, a comment at the case says so, and the case checks what wine
can show.

Exit status: 0 when every case passed, 1 on a failure, 77 when wine or quib.exe is missing (a
failure instead when the environment variable CI is "true").
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77
HERE = Path(__file__).resolve().parent

# The tables and fixtures the suites share, and the one oracle of a conversion.
sys.path.insert(0, str(HERE.parent / "tables"))
import tables  # noqa: E402
from tables import MEMO, NOTE, OLD, WS, strip  # noqa: E402


# The mode wine gives a new file: what a new Unix file gets under this process's umask.
UMASK = os.umask(0o022)
os.umask(UMASK)
NEW_FILE_MODE = 0o666 & ~UMASK


# Wine's own failure to start a program, now and then on a busy machine: the address of the
# shared user data is already taken in the new process (address space randomisation), and wine
# exits with status 1 before the program's first instruction, so no file was touched. (quib
# itself ends with status 0 or 2.) WINEDEBUG keeps that one channel's errors, so that the failure
# is told by wine's own message; only then is the same launch made again.
WINE_FAILED_TO_START = re.compile(
    rb"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: [0-9a-f]+\r?\n")
LAUNCHES = 3


def failed_to_start(status, out, err):
    if status == 1 and not out and WINE_FAILED_TO_START.fullmatch(err):
        print("note: wine failed to start a program (the shared user data); launched again")
        return True
    return False


def lines(*texts):
    return "".join(t + "\r\n" for t in texts)


# What follows every refusal of an option.
TRY_HELP = "Try 'quib --help' for more information."


# The system's reasons as wine words them; Windows words some of them differently.
NO_SUCH_FILE = "No such file or directory"
EXISTS = "File exists"
ALREADY_EXISTS = "File already exists"
ACCESS_DENIED = "Access denied"

DIR = "dir"  # a directory in a tree


@dataclass(frozen=True)
class Link:
    target: str  # a Unix symbolic link, as wine sees links made outside it


@dataclass(frozen=True)
class ReadOnly:
    data: bytes  # a file without its owner's write bit: wine's read-only attribute


@dataclass(frozen=True)
class Attributed:
    data: bytes
    bits: int  # DOS attribute bits, kept by wine in the extended attribute user.DOSATTRIB


@dataclass
class Case:
    name: str
    args: list
    before: dict  # path relative to the case's folder ("/"-separated) -> bytes, DIR, Link, ReadOnly
    out: str = ""  # standard output; "%R" stands for the case's folder as a Windows path
    err: str = ""  # standard error
    status: int = 0
    after: dict = None  # None: every file as before
    stdin: bytes = b""
    cwd: str = ""  # relative to the case's folder
    any_order: bool = False  # the lines of several matches come in the directory's order
    as_nobody: bool = False
    drive: str = ""  # a drive letter whose root is the case's folder (a dosdevices link)
    elsewhere: bool = False  # run from a folder of its own on Z:, not in the case's folder
    shell: bool = False  # typed into cmd.exe (cmd /c) rather than started directly
    full_output: bool = False  # standard output is /dev/full, a disk that is full
    unreadable_input: bool = False  # standard input open for writing only: every read fails
    line: str = None  # the command line after the program's name, exactly (through launch.exe)
    settings: list = field(default_factory=list)  # variables launch.exe sets first ("=D:=D:\\X")
    old_mode: int = None  # the Unix mode of every file before, where it matters
    new_mode: int = None  # and of every file after
    writable: bool = True  # as nobody: the folder is nobody's (else root's, not writable)
    folder: Path = None  # set when the tree is made


# ----------------------------------------------------------------------------------------------
# Running quib.exe


class Wine:
    """A wine prefix made for this run, with its wineserver kept running."""

    def __init__(self, work, user=None):
        self.user = user
        self.home = work / ("home-" + (user or "self"))
        self.prefix = self.home / "prefix"
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all,err+virtual",
                        WINEDLLOVERRIDES="winedbg.exe=d", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        HOME=str(self.home))

    def command(self, words):
        if self.user is None:
            return words
        return ["setpriv", "--reuid=" + self.user, "--regid=nogroup", "--clear-groups"] + words

    def create(self, drives, exe):
        self.home.mkdir(parents=True)
        if self.user is not None:
            shutil.chown(self.home, self.user, "nogroup")
        for _ in range(LAUNCHES):
            made = subprocess.run(self.command(["wineboot", "-i"]), env=self.env,
                                  capture_output=True, timeout=120)
            if not failed_to_start(made.returncode, made.stdout, made.stderr):
                break
        made.check_returncode()
        self.stop()
        for letter, folder in drives.items():
            os.symlink(folder, self.prefix / "dosdevices" / (letter.lower() + ":"))
        # Persistent for speed; should the suite itself be killed, it still ends a minute after
        # its last program.
        subprocess.run(self.command(["wineserver", "-p60"]), env=self.env, check=True)
        # The first program starts wine's services, which stay with the wineserver and keep
        # the standard handles they were given: never a case's pipes, whose end would not come.
        # (Its messages go to a file for that reason.)
        messages = self.home / "first.err"
        for _ in range(LAUNCHES):
            with open(messages, "wb") as err:
                first = subprocess.run(self.command(["wine", exe, "--version"]), cwd=self.home,
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err, timeout=120)
            if not failed_to_start(first.returncode, b"", messages.read_bytes()):
                break

    def stop(self):
        subprocess.run(self.command(["wineserver", "-k"]), env=self.env, capture_output=True)
        subprocess.run(self.command(["wineserver", "-w"]), env=self.env, capture_output=True)

    def run(self, words, cwd, stdin=b"", timeout=60, full_output=False, unreadable_input=False):
        for _ in range(LAUNCHES - 1):
            done = self.run_once(words, cwd, stdin, timeout, full_output, unreadable_input)
            if not failed_to_start(done.returncode, done.stdout, done.stderr):
                return done
        return self.run_once(words, cwd, stdin, timeout, full_output, unreadable_input)

    def run_once(self, words, cwd, stdin, timeout, full_output, unreadable_input):
        if unreadable_input:
            with open(os.devnull, "wb") as write_only:
                return subprocess.run(self.command(["wine"] + words), cwd=cwd, env=self.env,
                                      stdin=write_only, capture_output=True, timeout=timeout)
        if not full_output:
            return subprocess.run(self.command(["wine"] + words), cwd=cwd, env=self.env,
                                  input=stdin, capture_output=True, timeout=timeout)
        with open("/dev/full", "wb") as full:
            done = subprocess.run(self.command(["wine"] + words), cwd=cwd, env=self.env,
                                  input=stdin, stdout=full, stderr=subprocess.PIPE,
                                  timeout=timeout)
        done.stdout = b""
        return done


def windows_path(path):
    """A Unix path as wine names it on drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


# ----------------------------------------------------------------------------------------------
# Trees of files


def make_tree(root, tree, owner=None):
    root.mkdir(parents=True)
    for relative, node in tree.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if node == DIR:
            path.mkdir(exist_ok=True)
        elif isinstance(node, Link):
            os.symlink(node.target, path)
        elif isinstance(node, ReadOnly):
            path.write_bytes(node.data)
            path.chmod(0o444)
        elif isinstance(node, Attributed):
            path.write_bytes(node.data)
            os.setxattr(path, "user.DOSATTRIB", b"0x%x" % node.bits)
        else:
            path.write_bytes(node)
    if owner is not None:
        for path in [root] + sorted(root.rglob("*")):
            os.chown(path, *owner, follow_symlinks=False)


def read_tree(root):
    tree = {}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if path.is_symlink():
            tree[relative] = Link(os.readlink(path))
        elif path.is_dir():
            tree[relative] = DIR
        elif path.stat().st_mode & 0o200 == 0:
            tree[relative] = ReadOnly(path.read_bytes())
        else:
            tree[relative] = path.read_bytes()
    return tree


def with_parents(tree):
    """The tree with every folder its paths pass through."""
    full = dict(tree)
    for path in tree:
        parts = path.split("/")
        for i in range(1, len(parts)):
            full.setdefault("/".join(parts[:i]), DIR)
    return full


def tree_difference(expected, actual):
    # Attributes are set to make a case; what is compared after is the data.
    expected = {p: (n.data if isinstance(n, Attributed) else n) for p, n in expected.items()}
    expected = with_parents(expected)
    problems = []
    for path in sorted(set(expected) | set(actual)):
        if path not in actual:
            problems.append(f"{path}: missing")
        elif path not in expected:
            problems.append(f"{path}: not expected, holds {actual[path]!r:.80}")
        elif expected[path] != actual[path]:
            problems.append(f"{path}: {actual[path]!r:.80} instead of {expected[path]!r:.80}")
    return problems


# ----------------------------------------------------------------------------------------------
# The cases


def help_screen():
    return (HERE.parent / "help.txt").read_text().replace("\n", "\r\n")


def host_help():
    return (HERE.parent / "help_host.txt").read_text().replace("\n", "\r\n")


ONE = {"A.DOC": WS}
ONE_DONE = {"A.DOC": strip(WS)}
IN_DOCS = {"DOCS": DIR, "DOCS/A.DOC": WS, "DOCS/SUB": DIR, "DOCS/SUB/B.DOC": MEMO}
IN_DOCS_DONE = dict(IN_DOCS, **{"DOCS/A.DOC": strip(WS)})


def option_cases():
    """The command-line rows every suite shares (tests/tables/options.txt). Unlike the POSIX
    build, quib.exe reads option letters in either case, as cmd's commands do, and takes "/" for
    an option, "/?" for the help screen."""
    outcomes = {
        "help": lambda _: dict(out=help_screen()),
        "help+": lambda _: dict(out=help_screen() + host_help()),
        "version": lambda _: dict(out="quib 1.1\r\n"),
        "none": lambda _: dict(),
        "converts": lambda _: dict(out=lines("A.DOC"), after=ONE_DONE),
        "bad": lambda letter: dict(err=lines(f"quib: bad option {letter}", TRY_HELP), status=2),
        "unknown": lambda word: dict(err=lines(f"quib: unrecognized option '{word}'", TRY_HELP),
                                     status=2),
    }
    return [Case(f"options: {name}", words, ONE, **outcomes[kind](argument))
            for name, words, kind, argument in tables.option_rows("windows")]


def reading_cases():
    """--text, --paragraphs, --into and --report: the same options as on Linux, lines ending in
    CR LF, the text to a file or a pipe in UTF-8."""
    text = "Dear Sir,\r\nThe report is done.\r\n"
    accented = b"caf\x1b\x82\x1c \x1b\x81\x1c\x8d\n"
    out_dir = {"A.DOC": WS, "out": DIR}
    high = sum(1 for b in WS if b & 0x80)
    old_text = WS[WS.index(b"\x1a") + 1:]
    high_old = sum(1 for b in old_text if b & 0x80)
    old_bytes = sum(1 for b in old_text if b != 0x1a)
    return [
        Case("--text", ["--text", "A.DOC"], ONE, out=text),
        Case("--text abbreviated, a directory", ["--te", "docs"], IN_DOCS, out=text),
        Case("--text --paragraphs", ["--text", "--paragraphs", "A.DOC"], ONE,
             out="Dear Sir, The report is done.\r\n"),
        Case("--text: code page 437 as UTF-8", ["--text", "E.DOC"], {"E.DOC": accented},
             out="café ü\r\n"),
        Case("--text --into", ["--text", "--into", "out", "a.doc"], out_dir,
             out=lines("out\\A.DOC.txt"),
             after=dict(out_dir, **{"out/A.DOC.txt": text.encode()})),
        Case("--into: a name beyond ASCII", ["--text", "--into", "out", "Müller.DOC"],
             {"Müller.DOC": WS, "out": DIR}, out=lines("out\\Müller.DOC.txt"),
             after={"Müller.DOC": WS, "out": DIR, "out/Müller.DOC.txt": text.encode()}),
        Case("--into a taken name", ["--text", "--into=out", "A.DOC"],
             dict(out_dir, **{"out/A.DOC.txt": b"mine"}),
             err=lines("quib: file exists: out\\A.DOC.txt"), status=2),
        # Names fold as Windows matches them, beyond ASCII too.
        Case("--into: two names that differ in case beyond ASCII",
             ["--text", "--into", "out", "a\\Ä.DOC", "b\\ä.DOC"],
             {"a/Ä.DOC": WS, "b/ä.DOC": WS, "out": DIR},
             err=lines("quib: two files would be written to out\\ä.DOC.txt"), status=2),
        Case("--into: a name taken in another case beyond ASCII", ["--text", "--into", "out", "Ä.DOC"],
             {"Ä.DOC": WS, "out": DIR, "out/ä.DOC.txt": b"mine"},
             err=lines("quib: file exists: out\\Ä.DOC.txt"), status=2),
        Case("--report", ["--rep", "A.DOC"], ONE,
             out=lines(f"A.DOC: {len(WS)} bytes, {high} with bit 7 ({high_old} after the end "
                       "mark): WordStar document (bit-7 word ends, soft returns, soft spaces, "
                       f"{old_bytes} bytes of old text after the end mark)",
                       f"1 file: {len(WS)} bytes, {high} with bit 7")),
        Case("--text -: standard input", ["--text", "-"], ONE, stdin=WS, out=text),
        Case("--report of standard input", ["--report", "A.DOC", "-"], ONE, stdin=MEMO,
             out=lines(f"A.DOC: {len(WS)} bytes, {high} with bit 7 ({high_old} after the end "
                       "mark): WordStar document (bit-7 word ends, soft returns, soft spaces, "
                       f"{old_bytes} bytes of old text after the end mark)",
                       f"-: {len(MEMO)} bytes, {sum(1 for b in MEMO if b & 0x80)} with bit 7: "
                       "WordStar document (soft returns)",
                       f"2 files: {len(WS) + len(MEMO)} bytes, "
                       f"{high + sum(1 for b in MEMO if b & 0x80)} with bit 7")),
        Case("--text and /f", ["/f", "--text", "A.DOC"], ONE,
             err=lines("quib: --text and -f exclude each other", TRY_HELP), status=2),
        Case("--report and -Q", ["--report", "-Q", "A.DOC"], ONE,
             err=lines("quib: --report and -q exclude each other", TRY_HELP), status=2),
        Case("--paragraphs without --text", ["--paragraphs", "A.DOC"], ONE,
             err=lines("quib: --paragraphs needs --text", TRY_HELP), status=2),
    ]


def shared_cases():
    """The runs every host's suite makes (tests/tables/transcripts.json), in Windows's terms as
    wine words them."""
    terms = {"/": "\\", "missing": NO_SUCH_FILE, "no path": "Path not found", "exists": EXISTS,
             "taken": ALREADY_EXISTS}

    def text(value):
        return tables.expand(value, terms)

    def tree(files):
        made = {}
        for path, value in files.items():
            if value == "dir":
                made[path] = DIR
            elif value.startswith("link:"):
                made[path] = Link(value[len("link:"):])
            else:
                made[path] = tables.content(value)
        return made

    cases = []
    for row in tables.transcript_rows("windows"):
        after = row.get("after")
        cases.append(Case(row["name"], [text(word) for word in row["args"]], tree(row["before"]),
                          out=lines(*[text(line) for line in row.get("out", [])]),
                          err=lines(*[text(line) for line in row.get("err", [])]),
                          status=row["status"], after=None if after is None else tree(after),
                          stdin=row.get("input", "").encode("latin-1"), cwd=row.get("cwd", ""),
                          any_order=row.get("any_order", False)))
    return cases


def transcript_cases():
    """Whole runs beyond the ones every suite shares (option_cases, shared_cases): those whose
    files are made by the program, and what wine shows differently."""
    many = [f"LETTER{i:03d}.DOC" for i in range(40)]
    return [
        Case("a command line past DOS's 126 characters", many, {n: MEMO for n in many},
             out=lines(*many), after={n: strip(MEMO) for n in many}),

        # Selection: names, wildcards, directories, case.
        Case("forward slash", ["DOCS/*.DOC"], IN_DOCS, out=lines("DOCS/A.DOC"),
             after=IN_DOCS_DONE),
        Case("a drive that does not exist", ["Q:"], ONE,
             err=lines("quib: can't open Q:*.*: Path not found"), status=2),

        # Hidden and system entries are never selected.
        Case("hidden and system attributes", ["*.DOC"],
             {"A.DOC": WS, "H.DOC": Attributed(MEMO, 0x2), "S.DOC": Attributed(NOTE, 0x4)},
             out=lines("A.DOC"), after={"A.DOC": strip(WS), "H.DOC": MEMO, "S.DOC": NOTE}),
        Case("a system file named exactly", ["s.doc"], {"S.DOC": Attributed(NOTE, 0x4)},
             err=lines("quib: can't open s.doc: a system file, which quib does not select"),
             status=2),
        Case("a dangling link is not listed", ["*.*"], {"A.DOC": WS, "DANGLING": Link("NOWHERE")},
             out=lines("A.DOC"), after={"A.DOC": strip(WS), "DANGLING": Link("NOWHERE")}),
        # Wine shows a Unix link to a file as the file itself, with no reparse point, and follows
        # it even to rename or delete it; quib knows it by the name the opened file reports. A
        # real reparse point (a Windows symbolic link) cannot be made under wine.
        Case("a link to a file is not selected", ["*.*"],
             {"A.DOC": WS, "LINK.DOC": Link("A.DOC")}, out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "LINK.DOC": Link("A.DOC")}),

        # Conversion.
        # Every byte value, NUL included: a binary file, which only --force converts.
        Case("many blocks", ["--force", "A.DOC"], {"A.DOC": every_byte(600_000)},
             out=lines("A.DOC"), after={"A.DOC": strip(every_byte(600_000))}),
        Case("many blocks in place", ["-f", "--force", "A.DOC"], {"A.DOC": every_byte(600_000)},
             out=lines("A.DOC"), after={"A.DOC": strip(every_byte(600_000))}),
        Case("more files than DOS's 1024", ["-f", "*.W"],
             {f"F{i:04d}.W": MEMO for i in range(1500)},
             out=lines(*[f"F{i:04d}.W" for i in range(1500)]), any_order=True,
             after={f"F{i:04d}.W": strip(MEMO) for i in range(1500)}),
        Case("standard output on a full disk", ["A.DOC", "B.DOC"], {"A.DOC": WS, "B.DOC": MEMO},
             full_output=True, err=lines("quib: write error: Disk full"), status=2),
        # A reply that cannot be read is no answer: not the end of the input, which answers no.
        Case("-q, standard input that cannot be read", ["-q", "A.DOC", "B.DOC"],
             {"A.DOC": WS, "B.DOC": MEMO}, unreadable_input=True, out="quib A.DOC? ",
             err=lines("quib: read error: standard input: Invalid handle"), status=2),

        # Leftovers: wine finds names in any case.
        Case("leftover old copy in another case", ["A.DOC"], {"A.DOC": WS, "@!quib01.tmp": OLD},
             out=lines("A.DOC"),
             err=lines(f"quib: I/O error: A.DOC: @!QUIB01.TMP: {ALREADY_EXISTS}"), status=2,
             after={"A.DOC": WS, "@!QUIB00.TMP": strip(WS), "@!quib01.tmp": OLD}),
        # Wine finds names in any case: with foo.ws and FOO.WS both on a Unix folder, the copy
        # cannot take the name foo.ws while FOO.WS stands. The run stops there, each file whole
        # under a name. On Windows the two cannot both exist, but in a folder made
        # case-sensitive, where the rename would go through.
        Case("two names differing only in case, under wine", ["foo.ws"],
             {"foo.ws": MEMO, "FOO.WS": NOTE}, out=lines("foo.ws"),
             err=lines(f"quib: I/O error: foo.ws: {ALREADY_EXISTS}; the old data is in @!QUIB01.TMP"),
             status=2,
             after={"FOO.WS": NOTE, "@!QUIB00.TMP": strip(MEMO), "@!QUIB01.TMP": MEMO}),
    ]


def every_byte(length):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(length))


UTF8_NOTE = "café au lait\r\n".encode()
UTF8_KEPT = {"N.TXT": UTF8_NOTE}
UTF8_PASSED = "quib: N.TXT: UTF-8 text, not converted (--force converts it)"


def windows_cases(work):
    """What only a Windows program meets: drives, blanks, Unicode, long paths, rights."""
    deep = "/".join(["folder with a long name " + str(i) for i in range(12)])
    deep_windows = deep.replace("/", "\\")
    return [
        Case("a quoted name with blanks", ["My Letter.WS"], {"My Letter.WS": WS, "My": MEMO},
             out=lines("My Letter.WS"), after={"My Letter.WS": strip(WS), "My": MEMO}),
        Case("a Unicode name", ["*.ws"], {"Müller.ws": WS, "日本.ws": MEMO},
             out=lines("Müller.ws", "日本.ws"), any_order=True,
             after={"Müller.ws": strip(WS), "日本.ws": strip(MEMO)}),
        Case("a Unicode name in another case", ["MÜLLER.WS"], {"Müller.ws": WS},
             out=lines("Müller.ws"), after={"Müller.ws": strip(WS)}),
        Case("a path past 260 characters", [deep_windows + "\\*.WS"],
             {deep + "/A.WS": WS}, out=lines(deep_windows + "\\A.WS"),
             after={deep + "/A.WS": strip(WS)}),
        Case("a full path past 260 characters in place", ["-f", "%R\\" + deep_windows + "\\A.WS"],
             {deep + "/A.WS": WS}, out=lines("%R\\" + deep_windows + "\\A.WS"),
             after={deep + "/A.WS": strip(WS)}),
        # The read-only attribute is the owner's write bit under wine.
        Case("read-only: collected, not converted", ["A.DOC"], {"A.DOC": ReadOnly(WS)},
             out=lines("A.DOC"), err=lines(f"quib: I/O error: A.DOC: {ACCESS_DENIED}"),
             status=2),
        Case("read-only in place", ["-f", "A.DOC"], {"A.DOC": ReadOnly(WS)}, out=lines("A.DOC"),
             err=lines(f"quib: I/O error: A.DOC: {ACCESS_DENIED}"), status=2),
        Case("read-only as an ordinary user", ["*.DOC"], {"A.DOC": ReadOnly(WS)},
             out=lines("A.DOC"), err=lines(f"quib: I/O error: A.DOC: {ACCESS_DENIED}"),
             status=2, as_nobody=True),
        Case("read-only in place as an ordinary user", ["-f", "A.DOC"], {"A.DOC": ReadOnly(WS)},
             out=lines("A.DOC"), err=lines(f"quib: I/O error: A.DOC: {ACCESS_DENIED}"),
             status=2, as_nobody=True),
        Case("a folder an ordinary user cannot write", ["A.DOC"], ONE, out=lines("A.DOC"),
             err=lines(f"quib: I/O error: A.DOC: @!QUIB00.TMP: {ACCESS_DENIED}"), status=2,
             as_nobody=True, writable=False),
        # Wine keeps no security descriptors: a new file gets the Unix mode wine gives every
        # new file, as a new Windows file gets the rights its folder hands down. Copying a
        # file's own DACL cannot be shown under wine, where it changes the Unix mode instead.
        Case("the copy is a new file with its folder's rights", ["A.DOC"], {"A.DOC": WS},
             out=lines("A.DOC"), after=ONE_DONE, new_mode=NEW_FILE_MODE, old_mode=0o600),
        # What a conversion would spoil is passed over, in each mode, unless forced.
        Case("a UTF-8 note passed over", ["N.TXT", "A.DOC"], {"N.TXT": UTF8_NOTE, "A.DOC": WS},
             out=lines("N.TXT", "A.DOC"), err=lines(UTF8_PASSED), after=ONE_DONE | UTF8_KEPT),
        Case("a UTF-8 note passed over in place", ["-f", "N.TXT"], {"N.TXT": UTF8_NOTE},
             out=lines("N.TXT"), err=lines(UTF8_PASSED)),
        Case("a UTF-8 note passed over unasked", ["-q", "N.TXT", "A.DOC"],
             {"N.TXT": UTF8_NOTE, "A.DOC": WS}, stdin=b"y\n", out=lines("quib A.DOC? y"),
             err=lines(UTF8_PASSED), after=ONE_DONE | UTF8_KEPT),
        Case("a UTF-8 note forced", ["--force", "N.TXT"], {"N.TXT": UTF8_NOTE},
             out=lines("N.TXT"), after={"N.TXT": strip(UTF8_NOTE)}),
    ]


def name_cases():
    """Names as a Windows user types them: case over all of Unicode, the \\\\?\\ prefix, short
    names, names Win32 reads as devices, option letters in either case, answers written by
    other programs, the separator typed, and never the run's own output."""
    three = {"A.DOC": WS, "B.DOC": MEMO, "C.DOC": NOTE}
    three_done = {"A.DOC": strip(WS), "B.DOC": MEMO, "C.DOC": strip(NOTE)}
    answers = "quib A.DOC? y\r\nquib B.DOC? n\r\nquib C.DOC? Y\r\n"
    log = {"A.DOC": strip(WS), "LOG.TXT": b"A.DOC\r\n"}
    in_docs = {"DOCS": DIR, "DOCS/A.WS": WS}
    in_docs_done = {"DOCS": DIR, "DOCS/A.WS": strip(WS)}
    refused = lines("quib: I/O error: LOG.TXT: input file is output file")
    devices = {"AUX.WS": WS, "NUL": NOTE, "COM1.TXT": WS, "con.ws": MEMO, "PRN.DOC": WS,
               "LPT1": NOTE}
    dotted = {"DOT.WS.": WS, "BLANK.WS ": MEMO}
    return [
        # NAME.* finds the names with several dots, as every Windows program does.
        Case("NAME.* and names with several dots", ["my.*"],
             {"my.letter.ws": WS, "a.tar.gz": MEMO}, out=lines("my.letter.ws"),
             after={"my.letter.ws": strip(WS), "a.tar.gz": MEMO}),
        # Wine gives a dot name the hidden attribute: typed, the folder is read as with a
        # separator behind it; a hidden file named is refused saying what it is.
        Case("a hidden folder typed by name", [".old"], {".old/A.WS": WS},
             out=lines(".old\\A.WS"), after={".old/A.WS": strip(WS)}),
        Case("a hidden file named", [".B.WS"], {".B.WS": WS}, status=2,
             err=lines("quib: can't open .B.WS: a hidden file, which quib does not select")),
        # ? and case beyond ASCII are rows of the shared table; more of Windows's case here.
        Case("Greek in another case", ["ω*.DOC"], {"Ωmega.doc": WS, "Alpha.doc": MEMO},
             out=lines("Ωmega.doc"), after={"Ωmega.doc": strip(WS), "Alpha.doc": MEMO}),
        Case("a ligature in another case", ["æ*.*"], {"ÆSOP.DOC": WS},
             out=lines("ÆSOP.DOC"), after={"ÆSOP.DOC": strip(WS)}),
        # The \\?\ prefix is no pattern: its ? is no wildcard.
        Case("\\\\?\\ and a folder", ["\\\\?\\O:\\DOCS"], in_docs, drive="O", elsewhere=True,
             out=lines("\\\\?\\O:\\DOCS\\A.WS"), after=in_docs_done),
        Case("\\\\?\\ and a folder with a separator behind it", ["\\\\?\\P:\\DOCS\\"], in_docs,
             drive="P", elsewhere=True, out=lines("\\\\?\\P:\\DOCS\\A.WS"), after=in_docs_done),
        Case("\\\\?\\ and a drive's root", ["\\\\?\\R:\\"], {"X.WS": WS, "DOCS": DIR},
             drive="R", elsewhere=True, out=lines("\\\\?\\R:\\X.WS"),
             after={"X.WS": strip(WS), "DOCS": DIR}),
        Case("\\\\.\\ and a folder", ["\\\\.\\S:\\DOCS"], in_docs, drive="S", elsewhere=True,
             out=lines("\\\\.\\S:\\DOCS\\A.WS"), after=in_docs_done),
        # Wine makes up a short name for every long one (AVER~4FA.DOC here, as its dir /x
        # shows), where an NTFS volume may keep none.
        Case("a typed short name", ["AVER~4FA.DOC"], {"averyveryverylongfilename.document": WS},
             out=lines("averyveryverylongfilename.document"),
             after={"averyveryverylongfilename.document": strip(WS)}),
        Case("a short name in a wildcard matches nothing", ["AVER~4FA.*"],
             {"averyveryverylongfilename.document": WS},
             err=lines(f"quib: can't open AVER~4FA.*: {NO_SUCH_FILE}"), status=2),
        # Option letters in either case, and /f/q as two options, as cmd's commands read them.
        Case("/Q", ["/Q", "A.DOC", "B.DOC", "C.DOC"], three, stdin=b"y\nn\nY\n", out=answers,
             after=three_done),
        Case("-Q", ["-Q", "A.DOC", "B.DOC", "C.DOC"], three, stdin=b"y\nn\nY\n", out=answers,
             after=three_done),
        Case("/F", ["/F", "A.DOC"], ONE, out=lines("A.DOC"), after=ONE_DONE),
        Case("/f/q: no console to answer", ["/f/q", "A.DOC"], ONE, out="quib A.DOC? \r\n"),
        Case("/Q/X: the bad letter as typed", ["/Q/X", "A.DOC"], ONE,
             err=lines("quib: bad option X", TRY_HELP), status=2),
        # Answers from a file or a pipe as other programs write them.
        Case("answers after a UTF-8 mark", ["-q", "A.DOC", "B.DOC", "C.DOC"], three,
             stdin=b"\xef\xbb\xbfy\r\nn\r\nY\r\n", out=answers, after=three_done),
        Case("answers in UTF-16, as PowerShell writes them", ["-q", "A.DOC", "B.DOC", "C.DOC"],
             three, stdin="\ufeffy\r\nn\r\nY\r\n".encode("utf-16-le"), out=answers,
             after=three_done),
        Case("answers in UTF-16, high byte first", ["-q", "A.DOC", "B.DOC", "C.DOC"], three,
             stdin="\ufeffyes\nno\nYes\n".encode("utf-16-be"), out=answers, after=three_done),
        Case("unprintable answers are not echoed", ["-q", "A.DOC", "B.DOC", "C.DOC"], three,
             stdin=b"\r\n\x00y\n\xc3\xa9\n",
             out="quib A.DOC? \r\n\r\nquib B.DOC? ?\r\nquib C.DOC? ?\r\n"),
        # A directory's files are printed with the separator it was typed with.
        Case("./DOCS", ["./DOCS"], in_docs, out=lines("./DOCS/A.WS"), after=in_docs_done),
        Case(".\\DOCS", [".\\DOCS"], in_docs, out=lines(".\\DOCS\\A.WS"), after=in_docs_done),
        # Names Win32 reads as devices, or without the dots and blanks they end in, made on the
        # Unix side as a network share or an old archive can hold them: a found name is opened
        # by its full \\?\ path, so it is the file that was found. A typed name is read by
        # Win32's rules once, as cmd.exe reads it; in the \\?\ form it stands as typed.
        Case("names of devices found by a wildcard", ["*.*"], devices, out=lines(*devices),
             any_order=True, after={n: strip(d) for n, d in devices.items()}),
        Case("a name of a device typed", ["AUX.WS"], devices,
             err=lines("quib: can't open AUX.WS: the name of a device"), status=2),
        Case("a name of a device typed in the \\\\?\\ form", ["\\\\?\\%R\\con.ws"], devices,
             out=lines("\\\\?\\%R\\con.ws"), after=dict(devices, **{"con.ws": strip(MEMO)})),
        Case("names ending in a dot or a blank found by a wildcard", ["*.*"], dotted,
             out=lines("DOT.WS.", "BLANK.WS "), any_order=True,
             after={"DOT.WS.": strip(WS), "BLANK.WS ": strip(MEMO)}),
        Case("a typed name loses the dot it ends in", ["DOT.WS."], {"DOT.WS": WS, "DOT.WS.": MEMO},
             out=lines("DOT.WS"), after={"DOT.WS": strip(WS), "DOT.WS.": MEMO}),
        Case("a typed name in the \\\\?\\ form keeps it", ["\\\\?\\%R\\DOT.WS."],
             {"DOT.WS": WS, "DOT.WS.": MEMO}, out=lines("\\\\?\\%R\\DOT.WS."),
             after={"DOT.WS": WS, "DOT.WS.": strip(MEMO)}),
        Case("names ending in a dot or a blank in a \\\\.\\ folder", ["\\\\.\\%R"],
             dict(dotted, **{"DOT.WS": NOTE}),
             out=lines("\\\\.\\%R\\DOT.WS.", "\\\\.\\%R\\BLANK.WS ", "\\\\.\\%R\\DOT.WS"),
             any_order=True,
             after={"DOT.WS.": strip(WS), "BLANK.WS ": strip(MEMO), "DOT.WS": strip(NOTE)}),
        # Wine reports the name of such a file without its dot, as it would report a link to
        # the shorter name: a link is still never selected.
        Case("links named with a dot at the end are not selected", ["*.*"],
             {"A.WS": WS, "A.WS.": Link("A.WS"), "B.WS.": Link("OTHER/B.WS"), "OTHER": DIR,
              "OTHER/B.WS": MEMO},
             out=lines("A.WS"), after={"A.WS": strip(WS), "A.WS.": Link("A.WS"),
                                       "B.WS.": Link("OTHER/B.WS"), "OTHER": DIR,
                                       "OTHER/B.WS": MEMO}),
        # The run's own output, redirected by cmd.exe: passed over by a wildcard or a folder,
        # refused when named, in each mode, for standard output and standard error.
        Case("own output passed over", ["*.*", ">", "LOG.TXT"], ONE, shell=True, after=log),
        Case("own output passed over in place", ["-f", "*.*", ">", "LOG.TXT"], ONE, shell=True,
             after=log),
        Case("own output passed over by a folder", [".", ">", "LOG.TXT"], ONE, shell=True,
             after={"A.DOC": strip(WS), "LOG.TXT": b".\\A.DOC\r\n"}),
        Case("own error output passed over", ["-f", ".", "2>", "LOG.TXT"], ONE, shell=True,
             out=lines(".\\A.DOC"), after={"A.DOC": strip(WS), "LOG.TXT": b""}),
        Case("own output named is refused", ["A.DOC", "log.txt", ">", "LOG.TXT"], ONE,
             shell=True, err=refused, status=2, after={"A.DOC": WS, "LOG.TXT": b""}),
        Case("own output named is refused in place", ["-f", "A.DOC", "LOG.TXT", ">", "LOG.TXT"],
             ONE, shell=True, err=refused, status=2, after={"A.DOC": WS, "LOG.TXT": b""}),
        Case("own error output named is refused", ["A.DOC", "LOG.TXT", "2>", "LOG.TXT"], ONE,
             shell=True, status=2, after={"A.DOC": WS, "LOG.TXT": refused.encode()}),
    ]


def drive_cases():
    """Drives made with dosdevices links, each case's folder the root of a drive of its own.

    Wine keeps no current directory per drive for a program started from Unix (no "=D:"
    variable): a drive other than the current one is at its root. Started from a folder under a
    drive, the program's current directory is on that drive.
    """
    three = {"A.WS": WS, "B.WS": MEMO, "SUB": DIR, "SUB/C.WS": NOTE}
    three_done = {"A.WS": strip(WS), "B.WS": strip(MEMO), "SUB": DIR, "SUB/C.WS": NOTE}
    return [
        Case("a drive", ["D:"], three, drive="D", elsewhere=True, out=lines("D:A.WS", "D:B.WS"),
             any_order=True, after=three_done),
        Case("a drive in lower case", ["e:"], three, drive="E", elsewhere=True,
             out=lines("e:A.WS", "e:B.WS"), any_order=True, after=three_done),
        Case("a drive's root", ["F:\\"], three, drive="F", elsewhere=True,
             out=lines("F:\\A.WS", "F:\\B.WS"), any_order=True, after=three_done),
        Case("a drive's root has no parent", ["G:.."], three, drive="G", elsewhere=True,
             out=lines("G:..\\A.WS", "G:..\\B.WS"), any_order=True, after=three_done),
        Case("a drive with a wildcard", ["H:L*.*"],
             {"LETTER.WS": WS, "LIST.DOC": MEMO, "MEMO.WS": NOTE}, drive="H", elsewhere=True,
             out=lines("H:LETTER.WS", "H:LIST.DOC"), any_order=True,
             after={"LETTER.WS": strip(WS), "LIST.DOC": strip(MEMO), "MEMO.WS": NOTE}),
        Case("a folder of a drive", ["I:\\DOCS\\*.WS"],
             {"DOCS": DIR, "DOCS/A.WS": WS, "A.WS": MEMO}, drive="I", elsewhere=True,
             out=lines("I:\\DOCS\\A.WS"),
             after={"DOCS": DIR, "DOCS/A.WS": strip(WS), "A.WS": MEMO}),
        Case("the current drive: its directory and its root", ["J:X.WS", "\\X.WS"],
             {"X.WS": WS, "SUB": DIR, "SUB/X.WS": MEMO}, drive="J", cwd="SUB",
             out=lines("J:X.WS", "\\X.WS"),
             after={"X.WS": strip(WS), "SUB": DIR, "SUB/X.WS": strip(MEMO)}),
        # The current directory of a drive other than the current one, as cmd.exe keeps it.
        Case("a drive's current directory", [], {"X.WS": WS, "SUB": DIR, "SUB/X.WS": MEMO},
             drive="L", elsewhere=True, line="L:X.WS", settings=["=L:=L:\\SUB"],
             out=lines("L:X.WS"), after={"X.WS": WS, "SUB": DIR, "SUB/X.WS": strip(MEMO)}),
        Case("a drive's current directory, whole", [], {"A.WS": WS, "SUB": DIR, "SUB/B.WS": MEMO},
             drive="M", elsewhere=True, line="m:", settings=["=M:=M:\\SUB"],
             out=lines("m:B.WS"), after={"A.WS": WS, "SUB": DIR, "SUB/B.WS": strip(MEMO)}),
        Case("the parent of a drive's current directory", [],
             {"A.WS": WS, "SUB": DIR, "SUB/B.WS": MEMO}, drive="N", elsewhere=True, line="N:..",
             settings=["=N:=N:\\SUB"], out=lines("N:..\\A.WS"),
             after={"A.WS": strip(WS), "SUB": DIR, "SUB/B.WS": MEMO}),
        Case("the parent on the current drive", ["K:.."],
             {"A.WS": WS, "SUB": DIR, "SUB/B.WS": MEMO}, drive="K", cwd="SUB",
             out=lines("K:..\\A.WS"),
             after={"A.WS": strip(WS), "SUB": DIR, "SUB/B.WS": MEMO}),
    ]


def shell_cases():
    """Typed into cmd.exe, which passes wildcards and quoted words on as they are."""
    return [
        Case("a command line as typed: quotation marks around a name", [],
             {"My Letter.WS": WS, "My": MEMO}, line='"My Letter.WS" -f',
             out=lines("My Letter.WS"), after={"My Letter.WS": strip(WS), "My": MEMO}),
        Case("a command line as typed: a quoted part of a word", [], {"My Letter.WS": WS},
             line='My" "Letter.WS', out=lines("My Letter.WS"),
             after={"My Letter.WS": strip(WS)}),
        Case("cmd.exe: a wildcard reaches quib", ["*.WS"], {"A.WS": WS, "B.DOC": MEMO},
             shell=True, out=lines("A.WS"), after={"A.WS": strip(WS), "B.DOC": MEMO}),
        Case("cmd.exe: a quoted name with blanks", ["My Letter.WS"], {"My Letter.WS": WS},
             shell=True, out=lines("My Letter.WS"), after={"My Letter.WS": strip(WS)}),
        Case("cmd.exe: an error's status", ["NONE.WS"], ONE, shell=True,
             err=lines(f"quib: can't open NONE.WS: {NO_SUCH_FILE}"), status=2),
    ]


def render_console(data):
    """What wine's console shows on a terminal, without its escape sequences."""
    text = data.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    text = re.sub(r"\x1b\][^\x07]*\x07", "", text)
    return text.replace("\r\r\n", "\r\n")


def run_in_terminal(wine, words, cwd, keys, stdout_file=None, bound=60):
    """Runs wine in a new pseudo-terminal and types each key once the program has asked as
    many questions as keys typed so far; with `stdout_file`, standard output goes there. What
    the terminal showed, and the status."""
    for _ in range(LAUNCHES):
        shown, status = run_in_terminal_once(wine, words, cwd, keys, stdout_file, bound)
        out = Path(stdout_file).read_bytes() if stdout_file is not None else b""
        if not failed_to_start(status, out, shown.encode()):
            break
    return shown, status


def run_in_terminal_once(wine, words, cwd, keys, stdout_file, bound):
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            # The terminal's own echo would show a key typed before wine's console reads it.
            settings = termios.tcgetattr(0)
            settings[3] &= ~termios.ECHO
            termios.tcsetattr(0, termios.TCSANOW, settings)
            if stdout_file is not None:
                descriptor = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(descriptor, 1)
            os.execvpe("wine", ["wine"] + words, wine.env)
        finally:
            os._exit(127)
    shown = b""
    pending = list(keys)
    typed = 0
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        asked = render_console(shown).count("? ")
        if stdout_file is not None and Path(stdout_file).exists():
            asked = Path(stdout_file).read_bytes().count(b"? ")
        if pending and asked > typed:
            os.write(terminal, pending.pop(0))
            typed += 1
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return render_console(shown), os.waitstatus_to_exitcode(status)


def check_console(suite, wine):
    """-fq reads the console's keys (ReadConsoleInputW), also with standard output redirected;
    -q reads the console when standard input is the console. Names go to the console as
    UTF-16, whatever its code page."""
    runs = [
        ("-fq: keys typed at the console", ["-fq", "A.DOC", "B.DOC", "C.DOC"], [b"y", b"n", b"Y"],
         False, "quib A.DOC? y\r\nquib B.DOC? n\r\nquib C.DOC? Y\r\n", {"A.DOC", "C.DOC"}),
        # Wine's console reads its keys from the program's standard input: with that redirected
        # it gets none, so the console with standard input redirected cannot be shown here.
        ("-fq: the console, with standard output in a file", ["-fq", "A.DOC", "B.DOC", "C.DOC"],
         [b"n", b"y", b"x"], True, "quib A.DOC? n\r\nquib B.DOC? y\r\nquib C.DOC? x\r\n",
         {"B.DOC"}),
        # Enter answers no; its echo, a carriage return, is shown escaped as every control byte.
        ("-q: one key a reply at the console", ["-q", "A.DOC", "B.DOC", "C.DOC"],
         [b"Y", b"\r", b"y"], False, "quib A.DOC? Y\r\nquib B.DOC? \\r\r\nquib C.DOC? y\r\n",
         {"A.DOC", "C.DOC"}),
        ("-q: a Unicode name at the console", ["-q", "MÜLLER.DOC"], [b"y"], False,
         "quib Müller.DOC? y\r\n", {"Müller.DOC"}),
        ("--text: code page 437 at the console", ["--text", "E.DOC"], [], False,
         "café ü ½\r\n", set()),
    ]
    for name, args, keys, redirect, expected, converted in runs:
        root = suite.folder(name)
        files = {"A.DOC": WS, "B.DOC": MEMO, "C.DOC": NOTE, "Müller.DOC": WS,
                 "E.DOC": b"caf\x1b\x82\x1c \x1b\x81\x1c \x1b\xab\x1c\r\n"}
        make_tree(root, files)
        out_file = root.parent / (root.name + ".out") if redirect else None
        shown, status = run_in_terminal(wine, [suite.exe] + args, root, keys, out_file)
        out = out_file.read_bytes().decode() if redirect else shown
        if out != expected:
            suite.fail(name, f"output {out!r} instead of {expected!r}")
        if status != 0:
            suite.fail(name, f"status {status}")
        expected_tree = {n: (strip(d) if n in converted else d) for n, d in files.items()}
        for problem in tree_difference(expected_tree, read_tree(root)):
            suite.fail(name, problem)


def ask_and_act(suite, wine, name, args, root, act, expected_err, expected_tree, reply=b"y\n"):
    """Runs quib with its replies piped in, and `act`s while it waits on its first question."""
    for _ in range(LAUNCHES):
        process = subprocess.Popen(wine.command(["wine", suite.exe] + args), cwd=root,
                                   env=wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        shown = b""
        while not shown.endswith(b"? "):
            byte = process.stdout.read(1)
            if not byte:
                break
            shown += byte
        ended = None
        if shown.endswith(b"? "):
            break
        # No question came: the run is over.
        ended = process.communicate(timeout=60)
        if not failed_to_start(process.returncode, shown + ended[0], ended[1]):
            break
    act()
    if ended is not None:
        out, err = ended
    else:
        try:
            out, err = process.communicate(reply, timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
    if err.decode() != expected_err:
        suite.fail(name, f"stderr {err.decode()!r} instead of {expected_err!r}")
    if process.returncode != 2:
        suite.fail(name, f"status {process.returncode} instead of 2")
    for problem in tree_difference(expected_tree, read_tree(root)):
        suite.fail(name, problem)


SWAPPED = lines("quib: I/O error: DOCS\\A.DOC: the directory is not the one that was searched")


def check_identity(suite, wine):
    """Between the search and the conversion, the directory and the file must stay the ones
    found (volume serial and file index)."""
    root = suite.folder("directory swapped")
    make_tree(root, {"DOCS": DIR, "DOCS/A.DOC": WS})

    def swap_directory():
        (root / "DOCS").rename(root / "OLD")
        make_tree(root / "DOCS", {"A.DOC": MEMO})

    ask_and_act(suite, wine, "a directory swapped while quib asks", ["-q", "DOCS\\A.DOC"], root,
                swap_directory,
                SWAPPED,
                {"OLD": DIR, "OLD/A.DOC": WS, "DOCS": DIR, "DOCS/A.DOC": MEMO})

    root = suite.folder("directory swapped for a link")
    make_tree(root, {"DOCS": DIR, "DOCS/A.DOC": WS, "OTHER": DIR, "OTHER/A.DOC": MEMO})

    def link_directory():
        (root / "DOCS").rename(root / "OLD")
        os.symlink("OTHER", root / "DOCS")

    ask_and_act(suite, wine, "a directory swapped for a link while quib asks",
                ["-q", "DOCS\\A.DOC"], root, link_directory,
                SWAPPED,
                {"OLD": DIR, "OLD/A.DOC": WS, "OTHER": DIR, "OTHER/A.DOC": MEMO,
                 "DOCS": Link("OTHER")})

    root = suite.folder("file swapped")
    make_tree(root, {"A.DOC": WS})

    def swap_file():
        (root / "A.DOC").rename(root / "OLD.DOC")
        (root / "A.DOC").write_bytes(MEMO)

    # With -f the replies come from the console, so only the default mode can be paused here.
    ask_and_act(suite, wine, "a file swapped while quib asks", ["-q", "A.DOC"], root, swap_file,
                lines("quib: I/O error: A.DOC: not the file that was found"),
                {"A.DOC": MEMO, "OLD.DOC": WS})


def check_held_leftover(suite, wine):
    """A leftover new copy that another process holds open is never reused: it is deleted and
    the copy made afresh, so that process never sees the converted data nor writes into it."""
    root = suite.folder("held leftover")
    make_tree(root, {"A.DOC": WS, "@!QUIB00.TMP": OLD})
    name = "a leftover new copy held open by another process"
    with open(root / "@!QUIB00.TMP", "r+b") as held:
        done = wine.run([suite.exe, "A.DOC"], cwd=root)
        held.seek(0)
        seen = held.read()
        held.seek(0)
        held.write(b"planted")
        held.flush()
    if done.returncode != 0 or done.stderr:
        suite.fail(name, f"status {done.returncode}, {done.stderr!r}")
    if seen != OLD:
        suite.fail(name, f"the other process read {seen!r}")
    for problem in tree_difference(ONE_DONE, read_tree(root)):
        suite.fail(name, problem)


def check_runs_at_once(suite, wine):
    """Two runs in one folder, the second started while the first copies a large file: the
    second waits for the folder's lock and then converts its own file; neither takes the other's
    unfinished copy for a leftover. In both orders of the two names."""
    big = bytes(0xC1 + (i % 26) for i in range(4096)) * (160 * 256)
    small = b"Sm\xe1ll\x8d\n"
    for held, second in (("F1.WS", "F2.WS"), ("F2.WS", "F1.WS")):
        name = f"a run on {second} while one copies {held}"
        root = suite.folder(name)
        make_tree(root, {held: big, second: small})
        for _ in range(LAUNCHES):
            first = subprocess.Popen(wine.command(["wine", suite.exe, held]), cwd=root,
                                     env=wine.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while (not (root / "@!QUIB00.TMP").exists() and first.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.002)
            overlapped = first.poll() is None
            ended = None if overlapped else first.communicate(timeout=120)
            if ended is None or not failed_to_start(first.returncode, *ended):
                break
        done = wine.run([suite.exe, second], cwd=root)
        out, err = ended if ended is not None else first.communicate(timeout=120)
        if first.returncode != 0 or err:
            suite.fail(name, f"the first run: status {first.returncode}, {err!r}")
        if done.returncode != 0 or done.stderr:
            suite.fail(name, f"the second run: status {done.returncode}, {done.stderr!r}")
        # The copies' last writes tell the order: the second's comes after the first's ended.
        if not overlapped:
            print(f"note: {name}: the first run ended before the second began")
        elif (root / second).stat().st_mtime_ns < (root / held).stat().st_mtime_ns:
            suite.fail(name, "the second run wrote its copy while the first was copying")
        for problem in tree_difference({held: strip(big), second: strip(small)}, read_tree(root)):
            suite.fail(name, problem)
        shutil.rmtree(root)


def check_into_hidden_and_interrupted(suite, wine):
    """--into: a hidden or system file at a text's name is a name taken, nothing written; Ctrl-C
    while a text is written under its temporary name deletes it."""
    for attribute in (b"0x22", b"0x24"):
        name = f"--into over a file with attributes {attribute.decode()}"
        root = suite.folder(name)
        make_tree(root, {"A.DOC": WS, "out": DIR, "out/A.DOC.txt": b"mine"})
        os.setxattr(root / "out" / "A.DOC.txt", "user.DOSATTRIB", attribute)
        done = wine.run([suite.exe, "--text", "--into", "out", "A.DOC"], cwd=root)
        if done.returncode != 2 or done.stderr != lines("quib: file exists: out\\A.DOC.txt").encode():
            suite.fail(name, f"status {done.returncode}, {done.stderr!r}")
        if sorted(p.name for p in (root / "out").iterdir()) != ["A.DOC.txt"]:
            suite.fail(name, f"left {sorted(p.name for p in (root / 'out').iterdir())}")
        shutil.rmtree(root)

    name = "--into interrupted by Ctrl-C"
    root = suite.folder(name)
    make_tree(root, {"BIG.DOC": bytes(0xC1 + (i % 26) for i in range(4096)) * (160 * 256),
                     "out": DIR})
    for _ in range(LAUNCHES):
        run = subprocess.Popen(wine.command(["wine", suite.exe, "--text", "--into", "out",
                                             "BIG.DOC"]),
                               cwd=root, env=wine.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while (not list((root / "out").iterdir()) and run.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.002)
        if run.poll() is None:
            break
        if not failed_to_start(run.returncode, *run.communicate(timeout=120)):
            break
    if run.poll() is not None:
        suite.fail(name, "the run ended before its text could be interrupted")
    else:
        # wine gives the console program SIGINT as Ctrl-C.
        run.send_signal(signal.SIGINT)
        run.communicate(timeout=120)
        left = sorted(p.name for p in (root / "out").iterdir())
        if left not in ([], ["BIG.DOC.txt"]):
            suite.fail(name, f"left {left}")
    shutil.rmtree(root)


def check_own_output_from_unix(suite, wine):
    """Standard output or error redirected by a Unix shell: wine cannot tell the volume of such
    a handle, so the file index alone tells the run's own output; it is still never selected."""
    runs = [
        ("own output from the Unix side passed over", [], "LOG.TXT", "out", 0,
         {"A.DOC": strip(WS), "LOG.TXT": b"A.DOC\r\n"}),
        ("own output from the Unix side passed over in place", ["-f"], "LOG.TXT", "out", 0,
         {"A.DOC": strip(WS), "LOG.TXT": b"A.DOC\r\n"}),
        ("own error output from the Unix side named is refused", ["A.DOC", "log.txt"],
         "LOG.TXT", "err", 2,
         {"A.DOC": WS, "LOG.TXT": lines("quib: I/O error: LOG.TXT: input file is output file")
          .encode()}),
    ]
    for name, args, log, stream, status, expected in runs:
        root = suite.folder(name)
        make_tree(root, {"A.DOC": WS})
        words = wine.command(["wine", suite.exe] + (args if "A.DOC" in args else args + ["*.*"]))
        for _ in range(LAUNCHES):
            with open(root / log, "wb") as redirected:
                other = subprocess.PIPE
                streams = ({"stdout": redirected, "stderr": other} if stream == "out"
                           else {"stderr": redirected, "stdout": other})
                done = subprocess.run(words, cwd=root, env=wine.env, stdin=subprocess.DEVNULL,
                                      timeout=60, **streams)
            logged = (root / log).read_bytes()
            out, err = (logged, done.stderr) if stream == "out" else (done.stdout, logged)
            if not failed_to_start(done.returncode, out, err):
                break
        if done.returncode != status:
            suite.fail(name, f"status {done.returncode} instead of {status}")
        for problem in tree_difference(expected, read_tree(root)):
            suite.fail(name, problem)


def check_own_program(suite, wine):
    """A copy of quib.exe run in its own folder never converts itself: *.* passes over it, and
    named it is refused before any file is touched."""
    runs = [
        ("own program passed over by *.*", ["*.*"], 0, "", {"A.DOC": strip(WS)}),
        ("own program passed over by *.* forced in place", ["-f", "--force", "*.*"], 0, "",
         {"A.DOC": strip(WS)}),
        ("own program named is refused", ["A.DOC", "QUIB.EXE"], 2,
         lines("quib: I/O error: quib.exe: the program itself"), {"A.DOC": WS}),
    ]
    program = Path(suite.options.quib_exe).read_bytes()
    for name, args, status, err, expected in runs:
        root = suite.folder(name)
        make_tree(root, {"A.DOC": WS, "quib.exe": program})
        for _ in range(LAUNCHES):
            done = subprocess.run(wine.command(["wine", windows_path(root / "quib.exe")] + args),
                                  cwd=root, env=wine.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            if not failed_to_start(done.returncode, done.stdout, done.stderr):
                break
        if (done.returncode, done.stderr.decode()) != (status, err):
            suite.fail(name, f"status {done.returncode}, err {done.stderr!r}")
        for problem in tree_difference(dict(expected, **{"quib.exe": program}), read_tree(root)):
            suite.fail(name, problem)


def check_samples(suite, wine):
    """The real documents: quib.exe leaves exactly what the POSIX build leaves, in each mode."""
    documents = {}
    for folder in suite.options.samples:
        folder = Path(folder)
        if not folder.is_dir():
            print(f"note: no samples in {folder}")
            continue
        for path in sorted(folder.iterdir()):
            if path.is_file() and path.name != "SOURCES.md":
                documents[path.name] = path.read_bytes()
    if not documents:
        suite.fail("samples", "no sample documents found")
        return
    posix = Path(suite.options.posix_quib).resolve() if suite.options.posix_quib else None
    for mode in ([], ["-f"]):
        windows_root = suite.folder("samples")
        make_tree(windows_root, documents)
        done = wine.run([suite.exe] + mode + ["*.*"], cwd=windows_root)
        if done.returncode != 0:
            suite.fail(f"samples {mode}", f"status {done.returncode}: {done.stderr!r}")
        if posix is not None and posix.is_file():
            posix_root = suite.folder("samples-posix")
            make_tree(posix_root, documents)
            ran = subprocess.run([str(posix)] + mode + sorted(documents), cwd=posix_root,
                                 capture_output=True)
            if ran.returncode != 0:
                suite.fail(f"samples {mode}", f"POSIX build: status {ran.returncode}")
            expected = read_tree(posix_root)
        else:
            print("note: no POSIX build: the samples are compared with every byte & 0x7F")
            expected = {n: strip(d) for n, d in documents.items()}
        for problem in tree_difference(expected, read_tree(windows_root)):
            suite.fail(f"samples {mode}", problem)


def check_large_file(suite, wine):
    """A sparse file just past 4 GiB, with bytes planted around the 4 GiB mark, in each mode."""
    size = (4 << 30) + 4096
    planted = {0: b"\xc1\xe2", (4 << 30) - 1: b"\xff", 4 << 30: b"\xd4\xe5\xf8", size - 1: b"\x8d"}
    for mode in ([], ["-f"]):
        # Through temporaries the copy is written out in full.
        room = shutil.disk_usage(suite.work).free
        if room < 2 * size + (1 << 30):
            print(f"note: {room >> 20} MiB free: the 4 GiB case {mode} is left out")
            continue
        root = suite.folder("large")
        root.mkdir(parents=True)
        path = root / "HUGE.WS"
        with open(path, "wb") as f:
            f.truncate(size)
            for offset, data in planted.items():
                f.seek(offset)
                f.write(data)
        began = time.monotonic()
        # Mostly zeros: binary, converted by --force alone.
        done = wine.run([suite.exe, "--force"] + mode + ["HUGE.WS"], cwd=root, timeout=600)
        name = f"a file past 4 GiB {mode}"
        print(f"{name}: {time.monotonic() - began:.1f} s")
        if done.returncode != 0 or done.stdout != b"HUGE.WS\r\n":
            suite.fail(name, f"status {done.returncode}, {done.stdout!r} {done.stderr!r}")
        if path.stat().st_size != size:
            suite.fail(name, f"size {path.stat().st_size}")
        with open(path, "rb") as f:
            for offset, data in planted.items():
                f.seek(offset)
                if f.read(len(data)) != strip(data):
                    suite.fail(name, f"the bytes at {offset} are not converted")
            f.seek(1 << 30)
            if f.read(4096) != bytes(4096):
                suite.fail(name, "a hole no longer reads as zeros")
        if mode and path.stat().st_blocks * 512 > 1 << 20:
            suite.fail(name, "in place, the file is no longer sparse")
        if sorted(p.name for p in root.iterdir()) != ["HUGE.WS"]:
            suite.fail(name, f"left {sorted(p.name for p in root.iterdir())}")
        shutil.rmtree(root)


# ----------------------------------------------------------------------------------------------
# The suite


class Suite:
    def __init__(self, options):
        self.options = options
        self.work = Path(options.work).resolve()
        self.exe = windows_path(Path(options.quib_exe).resolve())
        self.launch = windows_path(Path(options.launch_exe).resolve())
        self.failures = []
        self.counter = 0

    def fail(self, name, problem):
        self.failures.append(f"{name}: {problem}")

    def folder(self, name):
        self.counter += 1
        return self.work / "cases" / f"{self.counter:03d}"

    def prepare(self, case):
        case.folder = self.folder(case.name)
        owner = (65534, 65534) if case.as_nobody and case.writable else None
        make_tree(case.folder, case.before, owner)
        if case.old_mode is not None:
            for path in case.folder.iterdir():
                path.chmod(case.old_mode)

    def run_case(self, case, wine):
        root = case.folder
        r = windows_path(root)
        args = [a.replace("%R", r) for a in case.args]
        words = ["cmd", "/c", self.exe] if case.shell else [self.exe]
        if case.line is not None:
            line_file = root.parent / (root.name + ".line")
            line_file.write_text(f'"{self.exe}" {case.line}', encoding="utf-8")
            words = [self.launch, windows_path(line_file)] + case.settings
            args = []
        cwd = root / case.cwd
        if case.elsewhere:
            cwd = root.parent / (root.name + "-elsewhere")
            cwd.mkdir()
        done = wine.run(words + args, cwd=cwd, stdin=case.stdin, full_output=case.full_output,
                        unreadable_input=case.unreadable_input)
        out = done.stdout.decode("utf-8", "replace")
        err = done.stderr.decode("utf-8", "replace")
        expected_out = case.out.replace("%R", r)
        expected_err = case.err.replace("%R", r)
        problems = []
        if case.any_order:
            same = sorted(out.splitlines()) == sorted(expected_out.splitlines())
        else:
            same = out == expected_out
        if not same:
            problems.append(f"stdout {out!r} instead of {expected_out!r}")
        if err != expected_err:
            problems.append(f"stderr {err!r} instead of {expected_err!r}")
        if done.returncode != case.status:
            problems.append(f"status {done.returncode} instead of {case.status}")
        problems += tree_difference(case.before if case.after is None else case.after,
                                    read_tree(root))
        if case.new_mode is not None:
            for path in root.iterdir():
                if path.stat().st_mode & 0o777 != case.new_mode:
                    problems.append(f"{path.name}: mode {path.stat().st_mode & 0o777:o}")
        return problems

    def run_cases(self, cases, wines):
        with ThreadPoolExecutor(max_workers=8) as pool:
            futures = [(c, pool.submit(self.run_case, c, wines[c.as_nobody])) for c in cases]
            for case, future in futures:
                try:
                    problems = future.result()
                except Exception as error:  # a case that could not run is a failure like any
                    problems = [f"{type(error).__name__}: {error}"]
                for problem in problems:
                    self.fail(case.name, problem)


def nobody_can_reach(folder):
    probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            "test", "-x", str(folder)], capture_output=True)
    return probe.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quib-exe", required=True)
    parser.add_argument("--launch-exe", required=True)
    parser.add_argument("--posix-quib", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", nargs="*", default=[])
    options = parser.parse_args()

    missing = [tool for tool in ("wine", "wineserver", "wineboot") if shutil.which(tool) is None]
    for program in (options.quib_exe, options.launch_exe):
        if not Path(program).is_file():
            missing.append(program)
    if missing:
        print("cannot run: missing " + ", ".join(missing))
        return 1 if os.environ.get("CI") == "true" else SKIP

    suite = Suite(options)
    if suite.work.exists():
        shutil.rmtree(suite.work)
    suite.work.mkdir(parents=True)
    suite.work.chmod(0o755)
    started = time.monotonic()

    cases = (option_cases() + shared_cases() + transcript_cases() + reading_cases() + windows_cases(suite.work) +
             drive_cases() + shell_cases() + name_cases())
    nobody = None
    if os.geteuid() == 0 and shutil.which("setpriv") and nobody_can_reach(suite.work):
        nobody = Wine(suite.work, "nobody")
    else:
        print("note: not root, no setpriv, or the work folder out of nobody's reach: the cases "
              "as an ordinary user are left out")
        cases = [c for c in cases if not c.as_nobody]
    for case in cases:
        suite.prepare(case)
    wine = Wine(suite.work)
    wines = {False: wine, True: nobody}
    try:
        # The two prefixes are made at once: each takes seconds.
        with ThreadPoolExecutor(max_workers=2) as pool:
            made = [pool.submit(wine.create, {c.drive: c.folder for c in cases if c.drive},
                                suite.exe)]
            if nobody is not None:
                made.append(pool.submit(nobody.create, {}, suite.exe))
            for future in made:
                future.result()
        suite.run_cases(cases, wines)
        for check in (check_console, check_identity, check_held_leftover, check_runs_at_once,
                      check_into_hidden_and_interrupted, check_own_output_from_unix,
                      check_own_program, check_samples, check_large_file):
            try:
                check(suite, wine)
            except Exception as error:  # a check that could not run is a failure like any
                suite.fail(check.__name__, f"{type(error).__name__}: {error}")
    finally:
        wine.stop()
        if nobody is not None:
            nobody.stop()
    for failure in suite.failures:
        print("FAIL " + failure)
    print(f"{len(suite.failures)} problems, {time.monotonic() - started:.1f} s")
    if not suite.failures:
        shutil.rmtree(suite.work, ignore_errors=True)
    return 1 if suite.failures else 0


if __name__ == "__main__":
    sys.exit(main())

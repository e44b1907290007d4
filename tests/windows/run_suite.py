#!/usr/bin/env python3
"""quib.exe under wine: whole runs as a Windows user sees them.

The suite makes its own wine prefix (and one for the ordinary user nobody, where it runs as
root), keeps one wineserver running for it, and runs each case as its own process of quib.exe
in a folder of its own, in parallel. A case gives the arguments, the files before, and then
standard output, standard error, the exit status and every file after (temporaries included).

Where wine departs from Windows, the case says so and checks what wine can show.

Exit status: 0 when every case passed, 1 on a failure, 77 when wine or quib.exe is missing (a
failure instead when the environment variable CI is set).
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
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77
HERE = Path(__file__).resolve().parent

# WordStar text (bit 7 on the last letter of words, soft returns 0x8D, soft spaces 0xA0, bytes
# after an end-of-file mark) and the same text as it has to come out.
WS = b"Dea\xf2 Sir\xac\x8d\nTh\xe5\xa0report\xa0is\xa0don\xe5.\x8d\n\x1aafter\xa0EOF\xff\x80"
MEMO = b"M\xe5mo\x8d\n"
NOTE = b"\xce\xef\xf4\xe5\x8d\n"
OLD = b"old data\n"


def strip(data):
    return bytes(b & 0x7F for b in data)


def lines(*texts):
    return "".join(t + "\r\n" for t in texts)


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
    note: str = ""  # where wine departs from Windows: what this case can and cannot show


# ----------------------------------------------------------------------------------------------
# Running quib.exe


class Wine:
    """A wine prefix made for this run, with its wineserver kept running."""

    def __init__(self, work, user=None):
        self.user = user
        self.home = work / ("home-" + (user or "self"))
        self.prefix = self.home / "prefix"
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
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
        subprocess.run(self.command(["wineboot", "-i"]), env=self.env, capture_output=True,
                       check=True, timeout=120)
        self.stop()
        for letter, folder in drives.items():
            os.symlink(folder, self.prefix / "dosdevices" / (letter + ":"))
        subprocess.run(self.command(["wineserver", "-p"]), env=self.env, check=True)
        # The first program starts wine's services, which stay with the wineserver and keep
        # the standard handles they were given: never a case's pipes, whose end would not come.
        subprocess.run(self.command(["wine", exe, "--version"]), cwd=self.home, env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        subprocess.run(self.command(["wineserver", "-k"]), env=self.env, capture_output=True)
        subprocess.run(self.command(["wineserver", "-w"]), env=self.env, capture_output=True)

    def run(self, words, cwd, stdin=b"", timeout=60):
        return subprocess.run(self.command(["wine"] + words), cwd=cwd, env=self.env, input=stdin,
                              capture_output=True, timeout=timeout)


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


ONE = {"A.DOC": WS}
ONE_DONE = {"A.DOC": strip(WS)}
IN_DOCS = {"DOCS": DIR, "DOCS/A.DOC": WS, "DOCS/SUB": DIR, "DOCS/SUB/B.DOC": MEMO}
IN_DOCS_DONE = dict(IN_DOCS, **{"DOCS/A.DOC": strip(WS)})


def transcript_cases():
    """The rows of the POSIX build's end-to-end table that apply on Windows."""
    h = help_screen()
    many = [f"LETTER{i:03d}.DOC" for i in range(40)]
    return [
        # The help screen, the options, and what Windows adds: "/" options and "/?".
        Case("help -h", ["-h"], ONE, out=h),
        Case("help /H", ["/H"], ONE, out=h),
        Case("help /?", ["/?"], ONE, out=h),
        Case("help --help", ["--help"], ONE, out=h),
        Case("help: two characters are read", ["-hq"], ONE, out=h),
        Case("--version", ["--version"], ONE, out="quib 1.1\r\n"),
        Case("other long options refused", ["--fast", "A.DOC"], ONE,
             err=lines("quib: unrecognized option '--fast'"), status=2),
        Case("help among other words is a bad option", ["A.DOC", "-h"], ONE,
             err=lines("quib: bad option h"), status=2),
        Case("/? among other words is a bad option", ["A.DOC", "/?"], ONE,
             err=lines("quib: bad option ?"), status=2),
        Case("upper-case letter", ["-F", "A.DOC"], ONE, err=lines("quib: bad option F"), status=2),
        Case("slash option", ["/f", "A.DOC"], ONE, out=lines("A.DOC"), after=ONE_DONE),
        Case("slash option, bad letter", ["/x", "A.DOC"], ONE, err=lines("quib: bad option x"),
             status=2),
        Case("-- ends the options", ["-f", "--", "-draft.doc"], {"-draft.doc": WS},
             out=lines("-draft.doc"), after={"-draft.doc": strip(WS)}),
        Case("empty command line", [], ONE),
        Case("only options", ["-q", "-", "/"], ONE),
        Case("a command line past DOS's 126 characters", many, {n: MEMO for n in many},
             out=lines(*many), after={n: strip(MEMO) for n in many}),

        # Selection: names, wildcards, directories, case.
        Case("exact name", ["A.DOC"], {"A.DOC": WS, "B.DOC": MEMO}, out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "B.DOC": MEMO}),
        Case("lower case finds upper case", ["letter.doc"], {"LETTER.DOC": WS},
             out=lines("LETTER.DOC"), after={"LETTER.DOC": strip(WS)}),
        Case("name as spelled on disk", ["*.DOC"], {"Letter.Doc": WS}, out=lines("Letter.Doc"),
             after={"Letter.Doc": strip(WS)}),
        Case("wildcard, several", ["*.doc"], {"A.DOC": WS, "b.doc": MEMO, "C.TXT": NOTE},
             out=lines("A.DOC", "b.doc"), any_order=True,
             after={"A.DOC": strip(WS), "b.doc": strip(MEMO), "C.TXT": NOTE}),
        Case("* without a dot: names without an extension", ["*"], {"README": WS, "A.DOC": MEMO},
             out=lines("README"), after={"README": strip(WS), "A.DOC": MEMO}),
        Case("question mark", ["?.DOC"], {"A.DOC": WS, "AB.DOC": MEMO}, out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "AB.DOC": MEMO}),
        Case("long name", ["*.wordstar"], {"chapter.one.WordStar": WS},
             out=lines("chapter.one.WordStar"), after={"chapter.one.WordStar": strip(WS)}),
        # Wine, like Windows, also matches made-up 8.3 names (x.docx is X~1.DOC to it): quib
        # matches the long names itself.
        Case("*.DOC beside x.docx", ["*.DOC"],
             {"A.DOC": WS, "x.docx": MEMO, "averyveryverylongfilename.document": NOTE},
             out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "x.docx": MEMO,
                    "averyveryverylongfilename.document": NOTE}),
        Case("directory name", ["DOCS"], IN_DOCS, out=lines("DOCS\\A.DOC"), after=IN_DOCS_DONE),
        Case("directory name keeps the typed case", ["docs"], IN_DOCS, out=lines("docs\\A.DOC"),
             after=IN_DOCS_DONE),
        Case("wildcard behind a directory", ["docs\\*.doc"], IN_DOCS, out=lines("docs\\A.DOC"),
             after=IN_DOCS_DONE),
        Case("forward slash", ["DOCS/*.DOC"], IN_DOCS, out=lines("DOCS/A.DOC"),
             after=IN_DOCS_DONE),
        Case("name two levels down", ["docs\\sub\\b.doc"], IN_DOCS,
             out=lines("docs\\sub\\B.DOC"),
             after=dict(IN_DOCS, **{"DOCS/SUB/B.DOC": strip(MEMO)})),
        Case("full path with a drive", ["%R\\docs\\A.DOC"], IN_DOCS,
             out=lines("%R\\docs\\A.DOC"), after=IN_DOCS_DONE),
        Case("current directory", ["."], {"A.DOC": WS, "DOCS": DIR, "DOCS/B.DOC": MEMO},
             out=lines(".\\A.DOC"), after={"A.DOC": strip(WS), "DOCS": DIR, "DOCS/B.DOC": MEMO}),
        Case("parent directory", [".."], {"A.DOC": WS, "SUB": DIR, "SUB/B.DOC": MEMO},
             out=lines("..\\A.DOC"), cwd="SUB",
             after={"A.DOC": strip(WS), "SUB": DIR, "SUB/B.DOC": MEMO}),
        Case("name in the parent directory", ["..\\a.doc"], {"A.DOC": WS, "SUB": DIR},
             out=lines("..\\A.DOC"), cwd="SUB", after={"A.DOC": strip(WS), "SUB": DIR}),
        Case("filespecs in command-line order", ["B.DOC", "A.DOC"], {"A.DOC": WS, "B.DOC": MEMO},
             out=lines("B.DOC", "A.DOC"), after={"A.DOC": strip(WS), "B.DOC": strip(MEMO)}),
        Case("the same file twice", ["*.DOC", "a.doc"], ONE, out=lines("A.DOC", "A.DOC"),
             after=ONE_DONE),
        Case("missing file", ["MISSING.DOC"], ONE,
             err=lines(f"quib: can't open MISSING.DOC: {NO_SUCH_FILE}"), status=2),
        Case("missing directory", ["NODIR\\X.DOC"], ONE,
             err=lines("quib: can't open NODIR\\X.DOC: Path not found"), status=2),
        Case("a second filespec missing converts nothing", ["A.DOC", "NONE"], ONE,
             err=lines(f"quib: can't open NONE: {NO_SUCH_FILE}"), status=2),
        Case("only directories match", ["D*"], IN_DOCS,
             err=lines(f"quib: can't open D*: {NO_SUCH_FILE}"), status=2),
        Case("a drive that does not exist", ["Q:"], ONE,
             err=lines("quib: can't open Q:*.*: Path not found"), status=2),

        # Hidden and system entries are never selected; read-only files are collected.
        Case("dot names are hidden under wine", ["*.*"],
             {"A.DOC": WS, ".HIDDEN.DOC": MEMO, ".DIR": DIR, ".DIR/B.DOC": NOTE},
             out=lines("A.DOC"), after={"A.DOC": strip(WS), ".HIDDEN.DOC": MEMO, ".DIR": DIR,
                                        ".DIR/B.DOC": NOTE}),
        Case("a hidden file named exactly", [".hidden.doc"], {".HIDDEN.DOC": MEMO},
             err=lines(f"quib: can't open .hidden.doc: {NO_SUCH_FILE}"), status=2),
        Case("a link to a directory is the directory", ["LDIR"],
             {"DOCS": DIR, "DOCS/A.DOC": WS, "LDIR": Link("DOCS")}, out=lines("LDIR\\A.DOC"),
             after={"DOCS": DIR, "DOCS/A.DOC": strip(WS), "LDIR": Link("DOCS")}),
        Case("a dangling link is not listed", ["*.*"], {"A.DOC": WS, "DANGLING": Link("NOWHERE")},
             out=lines("A.DOC"), after={"A.DOC": strip(WS), "DANGLING": Link("NOWHERE")}),
        # Wine shows a Unix link to a file as the file itself, with no reparse point, and follows
        # it even to rename or delete it; quib knows it by the name the opened file reports. A
        # real reparse point (a Windows symbolic link) cannot be made under wine.
        Case("a link to a file is not selected", ["*.*"],
             {"A.DOC": WS, "LINK.DOC": Link("A.DOC")}, out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "LINK.DOC": Link("A.DOC")}),
        Case("a link to a file named exactly", ["link.doc"],
             {"A.DOC": WS, "LINK.DOC": Link("A.DOC")},
             err=lines(f"quib: can't open link.doc: {NO_SUCH_FILE}"), status=2),

        # Conversion.
        Case("many blocks", ["A.DOC"], {"A.DOC": every_byte(600_000)}, out=lines("A.DOC"),
             after={"A.DOC": strip(every_byte(600_000))}),
        Case("many blocks in place", ["-f", "A.DOC"], {"A.DOC": every_byte(600_000)},
             out=lines("A.DOC"), after={"A.DOC": strip(every_byte(600_000))}),
        Case("empty file", ["A.DOC"], {"A.DOC": b""}, out=lines("A.DOC")),

        # Replies piped in: a line per reply, its first character deciding.
        Case("-q, answers piped in", ["-q", "A.DOC", "B.DOC", "C.DOC", "D.DOC"],
             {"A.DOC": WS, "B.DOC": MEMO, "C.DOC": NOTE, "D.DOC": WS},
             out="quib A.DOC? y\r\nquib B.DOC? Y\r\nquib C.DOC? n\r\nquib D.DOC? \r\n",
             stdin=b"yes\r\nY\r\nno\r\n",
             after={"A.DOC": strip(WS), "B.DOC": strip(MEMO), "C.DOC": NOTE, "D.DOC": WS}),
        Case("-q, an empty line answers no", ["-q", "A.DOC", "B.DOC"], {"A.DOC": WS, "B.DOC": MEMO},
             out="quib A.DOC? \r\n\r\nquib B.DOC? y\r\n", stdin=b"\ny\n",
             after={"A.DOC": WS, "B.DOC": strip(MEMO)}),
        Case("-fq without a console answers no", ["-fq", "A.DOC"], ONE, out="quib A.DOC? \r\n",
             stdin=b"y\n"),

        # Leftovers and what stands under the temporary names.
        Case("leftover old copy", ["A.DOC"], {"A.DOC": WS, "@!QUIB01.TMP": OLD},
             out=lines("A.DOC"),
             err=lines(f"quib: I/O error: A.DOC: @!QUIB01.TMP: {ALREADY_EXISTS}"), status=2,
             after={"A.DOC": WS, "@!QUIB00.TMP": strip(WS), "@!QUIB01.TMP": OLD}),
        Case("leftover old copy in another case", ["A.DOC"], {"A.DOC": WS, "@!quib01.tmp": OLD},
             out=lines("A.DOC"),
             err=lines(f"quib: I/O error: A.DOC: @!QUIB01.TMP: {ALREADY_EXISTS}"), status=2,
             after={"A.DOC": WS, "@!QUIB00.TMP": strip(WS), "@!quib01.tmp": OLD}),
        Case("leftover old copy: later files untouched", ["DOCS\\A.DOC", "B.DOC"],
             {"B.DOC": MEMO, "DOCS": DIR, "DOCS/A.DOC": WS, "DOCS/@!QUIB01.TMP": OLD},
             out=lines("DOCS\\A.DOC"),
             err=lines(f"quib: I/O error: DOCS\\A.DOC: @!QUIB01.TMP: {ALREADY_EXISTS}"),
             status=2, after={"B.DOC": MEMO, "DOCS": DIR, "DOCS/A.DOC": WS,
                              "DOCS/@!QUIB00.TMP": strip(WS), "DOCS/@!QUIB01.TMP": OLD}),
        Case("leftover old copy does not matter in place", ["-f", "A.DOC"],
             {"A.DOC": WS, "@!QUIB01.TMP": OLD}, out=lines("A.DOC"),
             after={"A.DOC": strip(WS), "@!QUIB01.TMP": OLD}),
        Case("leftover new copy: made afresh", ["A.DOC"],
             {"A.DOC": WS, "@!QUIB00.TMP": every_byte(5000)}, out=lines("A.DOC"), after=ONE_DONE),
        Case("leftover new copy never collected by a directory", ["."],
             {"A.DOC": WS, "@!QUIB00.TMP": OLD}, out=lines(".\\A.DOC"), after=ONE_DONE),
        Case("leftover named exactly is refused", ["@!quib00.tmp"], {"@!QUIB00.TMP": WS},
             out=lines("@!QUIB00.TMP"), status=2,
             err=lines("quib: I/O error: @!QUIB00.TMP")),
        Case("a directory at the new copy's name", ["A.DOC"], {"A.DOC": WS, "@!QUIB00.TMP": DIR},
             out=lines("A.DOC"), err=lines(f"quib: I/O error: A.DOC: @!QUIB00.TMP: {EXISTS}"),
             status=2),
        Case("a link at the new copy's name", ["A.DOC"],
             {"A.DOC": WS, "@!QUIB00.TMP": Link("TARGET.TXT"), "TARGET.TXT": OLD},
             out=lines("A.DOC"), err=lines(f"quib: I/O error: A.DOC: @!QUIB00.TMP: {EXISTS}"),
             status=2),
    ]


def every_byte(length):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(length))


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
    ]


# ----------------------------------------------------------------------------------------------
# The suite


class Suite:
    def __init__(self, options):
        self.options = options
        self.work = Path(options.work).resolve()
        self.exe = windows_path(Path(options.quib_exe).resolve())
        self.failures = []
        self.counter = 0

    def fail(self, name, problem):
        self.failures.append(f"{name}: {problem}")

    def folder(self, name):
        self.counter += 1
        return self.work / "cases" / f"{self.counter:03d}"

    def run_case(self, case, wine):
        root = self.folder(case.name)
        owner = (65534, 65534) if case.as_nobody else None
        make_tree(root, case.before, owner)
        r = windows_path(root)
        args = [a.replace("%R", r) for a in case.args]
        done = wine.run([self.exe] + args, cwd=root / case.cwd, stdin=case.stdin)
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
                if case.note:
                    print(f"note: {case.name}: {case.note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quib-exe", required=True)
    parser.add_argument("--posix-quib", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", nargs="*", default=[])
    options = parser.parse_args()

    missing = [tool for tool in ("wine", "wineserver", "wineboot") if shutil.which(tool) is None]
    if not Path(options.quib_exe).is_file():
        missing.append(options.quib_exe)
    if missing:
        print("cannot run: missing " + ", ".join(missing))
        return 1 if "CI" in os.environ else SKIP

    suite = Suite(options)
    if suite.work.exists():
        shutil.rmtree(suite.work)
    suite.work.mkdir(parents=True)
    suite.work.chmod(0o755)
    started = time.monotonic()
    wine = Wine(suite.work)
    wines = {False: wine}
    nobody = None
    if os.geteuid() == 0 and shutil.which("setpriv"):
        nobody = Wine(suite.work, "nobody")
    try:
        wine.create({}, suite.exe)
        if nobody is not None:
            nobody.create({}, suite.exe)
            wines[True] = nobody
        cases = transcript_cases() + windows_cases(suite.work)
        if nobody is None:
            print("note: not root or no setpriv: the cases as an ordinary user are left out")
            cases = [c for c in cases if not c.as_nobody]
        suite.run_cases(cases, wines)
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

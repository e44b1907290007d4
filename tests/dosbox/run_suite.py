#!/usr/bin/env python3
"""QUIB.COM under DOSBox: every case of one session runs from one generated batch file.

The host prepares the drives (local directories and FAT floppy images), DOSBox runs headless,
and the results come back through files: each case's redirected output, its errorlevel, and the
files it left behind, which are compared byte for byte with what MS-DOS would leave.

Exit status: 0 when every case passed, 1 on a failure, 77 when DOSBox is not installed (a
failure instead when the environment variable CI is "true").
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

SKIP = 77

# The tables and fixtures the suites share, and the one oracle of a conversion.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tables"))
import tables  # noqa: E402
from tables import WS, strip  # noqa: E402

# The one golden copy of the help screen, with bare line feeds; DOS writes each as CR LF.
HELP_SCREEN = (Path(__file__).resolve().parent.parent / "help.txt").read_bytes().replace(b"\n", b"\r\n")

# Local drives: each letter is a host directory of its own. E and H are FAT floppy images.
LOCAL_DRIVES = "CDFGI"


def blob(size, seed):
    """Bytes with bit 7 set on about half of them, as in a WordStar document."""
    return random.Random(seed).randbytes(size)


def lines(*texts):
    return b"".join(t.encode("latin-1") + b"\r\n" for t in texts)


@dataclass
class Case:
    name: str
    args: str  # QUIB's command tail, as typed after the program name
    cwd: str = "C:\\"  # current drive and directory for the run
    files: dict = field(default_factory=dict)  # DOS path -> bytes, made before the session
    changes: dict = field(default_factory=dict)  # DOS path -> bytes, or None when gone after
    roots: list = field(default_factory=list)  # directories whose whole content is checked
    out: object = b""  # exact output, or a function of the `dir /b` listing of `listing`
    status: int = 0
    stdin: bytes = None
    keys: str = None  # typed into the BIOS buffer by KEYS.COM just before the run
    listing: str = None  # pattern listed with `dir /b` before the run, for DOS's order
    before: list = field(default_factory=list)  # batch lines run first (other drives' cwd)
    after: list = field(default_factory=list)  # batch lines run last (restoring state)
    program: str = None  # batch command replacing "C:\\QUIB.COM args"
    image_check: object = None  # function(failures) checking a FAT image afterwards


class Suite:
    def __init__(self, options):
        self.options = options
        self.work = Path(options.work)
        self.failures = []
        self.mtools = all(shutil.which(t) for t in ("mkfs.fat", "mcopy", "mattrib", "mdir"))

    # ----- host side of the drives -----

    def host(self, dos_path):
        drive, rest = dos_path[0].upper(), dos_path[2:].lstrip("\\")
        base = self.work / drive
        return base.joinpath(*[p for p in rest.split("\\") if p]) if rest else base

    def snapshot(self, roots):
        found = {}
        for root in roots:
            top = self.host(root)
            for path in sorted(top.rglob("*")):
                if path.is_file():
                    rel = path.relative_to(self.work / root[0].upper())
                    found[root[0].upper() + ":\\" + "\\".join(rel.parts)] = path.read_bytes()
        return found

    # ----- FAT images through mtools -----

    def mtools_env(self):
        return dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")

    def mtool(self, *args):
        done = subprocess.run(list(args), env=self.mtools_env(), capture_output=True)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return done.stdout

    def make_image(self, image, kilobytes, files, attributes=()):
        """A FAT12 floppy with `files` (name -> bytes, "/" between folders) written in order."""
        image.unlink(missing_ok=True)
        subprocess.run(["mkfs.fat", "-C", str(image), str(kilobytes)], check=True,
                       capture_output=True)
        staging = self.work / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        staging.mkdir()
        folders = set()
        for name, data in files.items():
            parts = name.split("/")
            for depth in range(1, len(parts)):
                folder = "/".join(parts[:depth])
                if folder not in folders:
                    self.mtool("mmd", "-i", str(image), "::/" + folder)
                    folders.add(folder)
            source = staging / parts[-1]
            source.write_bytes(data)
            self.mtool("mcopy", "-i", str(image), str(source), "::/" + name)
        for flag, name in attributes:
            self.mtool("mattrib", "-i", str(image), flag, "::/" + name)

    def clusters(self, image, name):
        return self.mtool("mshowfat", "-i", str(image), "::/" + name).split()[-1]

    def image_order(self, image, folder=""):
        text = self.mtool("mdir", "-b", "-i", str(image), "::/" + folder).decode()
        return [line.rstrip("/").split("/")[-1] for line in text.splitlines() if line.strip()]

    def image_file(self, image, name):
        try:
            return self.mtool("mcopy", "-n", "-i", str(image), "::/" + name, "-")
        except RuntimeError:
            return None

    # ----- running a session -----

    def dosbox_command(self, conf, batch):
        command = ["dosbox", "-conf", str(conf), "-c", "c:", "-c", f"call {batch}", "-c", "exit"]
        if self.as_user:
            command = ["runuser", "-u", "nobody", "--",
                       "env", f"HOME={self.work / 'home'}"] + command
        return command

    def run_session(self, label, cases, mounts):
        """Writes the cases into one batch file, runs DOSBox once, and checks every case."""
        out_dir = self.host("C:\\OUT")
        in_dir = self.host("C:\\IN")
        for folder in (out_dir, in_dir):
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir(parents=True)
        batch = ["@echo off"]
        for number, case in enumerate(cases):
            tag = f"{label}{number:03d}"
            batch += case.before
            batch += [case.cwd[:2], "cd " + (case.cwd[2:] or "\\")]
            if case.keys is not None:
                batch.append("C:\\KEYS.COM " + case.keys)
            if case.listing is not None:
                batch.append(f"dir /b {case.listing} > C:\\OUT\\{tag}.DIR")
            command = case.program or "C:\\QUIB.COM"
            line = command + (" " + case.args if case.args else "")
            if case.stdin is not None:
                (in_dir / f"{tag}.IN").write_bytes(case.stdin)
                line += f" < C:\\IN\\{tag}.IN"
            batch.append(line + f" > C:\\OUT\\{tag}.OUT")
            for level in range(3):
                batch.append(f"if errorlevel {level} if not errorlevel {level + 1} "
                             f"echo S{level} >> C:\\OUT\\{tag}.RC")
            batch.append(f"if errorlevel 3 echo S3 >> C:\\OUT\\{tag}.RC")
            batch.append("C:\\KEYS.COM")
            batch += case.after
            batch += ["C:", "cd \\"]
        batch_name = f"{label}.BAT"
        (self.work / "C" / batch_name).write_bytes("\r\n".join(batch).encode("latin-1") + b"\r\n")

        conf = self.work / f"{label}.conf"
        autoexec = [f'mount {letter} "{self.work / letter}"' for letter in LOCAL_DRIVES]
        autoexec += [f'imgmount {letter} "{image}" -t floppy' for letter, image in mounts]
        conf.write_text("[sdl]\noutput=surface\n[cpu]\ncycles=max\n[dosbox]\nmemsize=16\n"
                        "[autoexec]\n" + "\n".join(autoexec) + "\n")
        self.make_accessible()
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        started = time.monotonic()
        # A session of its own, so that a hung DOSBox goes with runuser when time is up.
        dosbox = subprocess.Popen(self.dosbox_command(conf, batch_name), env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        try:
            dosbox.wait(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(dosbox.pid, signal.SIGKILL)
            dosbox.wait()
            self.failures.append(f"session {label}: DOSBox did not finish within 120 s")
        print(f"session {label}: {len(cases)} cases in {time.monotonic() - started:.1f} s")

        for number, case in enumerate(cases):
            self.check(case, out_dir, f"{label}{number:03d}")

    def make_accessible(self):
        if self.as_user:
            subprocess.run(["chmod", "-R", "a+rwX", str(self.work)], check=True)
        for protected in self.protected:
            protected.chmod(0o444)

    def check(self, case, out_dir, tag):
        problems = []
        output_file = out_dir / f"{tag}.OUT"
        output = output_file.read_bytes() if output_file.exists() else None
        expected = case.out
        if callable(expected):
            listing_file = out_dir / f"{tag}.DIR"
            names = listing_file.read_bytes().decode("latin-1").split() \
                if listing_file.exists() else []
            expected = expected(names)
        if output != expected:
            problems.append(f"output {output!r}\n      expected {expected!r}")
        rc_file = out_dir / f"{tag}.RC"
        status = rc_file.read_bytes().split() if rc_file.exists() else []
        if status != [f"S{case.status}".encode()]:
            problems.append(f"status {status!r}, expected S{case.status}")
        if case.roots:
            want = {path.upper(): data for path, data in case.files.items()}
            for path, data in case.changes.items():
                if data is None:
                    want.pop(path.upper(), None)
                else:
                    want[path.upper()] = data
            have = {path.upper(): data for path, data in self.snapshot(case.roots).items()}
            for path in sorted(set(want) | set(have)):
                if path not in have:
                    problems.append(f"{path} is missing afterwards")
                elif path not in want:
                    problems.append(f"{path} is there afterwards, unexpected")
                elif have[path] != want[path]:
                    problems.append(f"{path} holds {len(have[path])} bytes, not the ones expected")
        if case.image_check is not None:
            case.image_check(problems)
        if problems:
            self.failures.append(f"{case.name}: QUIB {case.args!r}\n    " + "\n    ".join(problems))
            print(f"FAIL {case.name}")
        else:
            print(f"ok   {case.name}")

    def install(self, cases):
        for case in cases:
            for path, data in case.files.items():
                target = self.host(path)
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(data)
            for root in case.roots:
                self.host(root).mkdir(parents=True, exist_ok=True)

    def setup(self):
        if self.work.exists():
            subprocess.run(["chmod", "-R", "u+rwX", str(self.work)], check=False)
            shutil.rmtree(self.work)
        for letter in LOCAL_DRIVES:
            (self.work / letter).mkdir(parents=True)
        (self.work / "home").mkdir()
        shutil.copy(self.options.quib_com, self.work / "C" / "QUIB.COM")
        shutil.copy(self.options.keys_com, self.work / "C" / "KEYS.COM")
        shutil.copy(self.options.load_com, self.work / "C" / "LOAD.COM")
        self.protected = []
        # Root ignores host permissions; an ordinary user is refused, which stands in for a
        # read-only file, so the session runs as nobody where that is possible.
        self.as_user = os.geteuid() == 0 and shutil.which("runuser") is not None and \
            self.nobody_can_reach()
        self.permissions_refuse = os.geteuid() != 0 or self.as_user

    def nobody_can_reach(self):
        probe = subprocess.run(["runuser", "-u", "nobody", "--", "test", "-x", str(self.work)],
                               capture_output=True)
        return probe.returncode == 0


# ----------------------------------------------------------------------------------------------
# The cases


def command_line_cases():
    a = blob(300, 1)
    start = {"C:\\CL\\A.TXT": a}
    unchanged = dict(cwd="C:\\CL", files=start, roots=["C:\\CL"])
    # The help screen and the option letters are the shared rows (option_cases).
    cases = [
        Case("only an option word", "-q", out=b""),
    ]
    for args, letter in [("-x", "x")]:
        cases.append(Case(f"bad option {args}", args, out=lines(f"quib: bad option {letter}"),
                          status=2, **unchanged))
    # DOSBox passes at most 126 characters of tail, its first the blank after the name.
    cases.append(Case("a 126-character tail is scanned to its last character",
                      "- " * 61 + "-fx", out=lines("quib: bad option x"), status=2, **unchanged))
    cases.append(Case("63 one-character words, all of them filespecs", "A " * 62 + "A",
                      out=lines(*["A"] * 63), cwd="C:\\CL63", files={"C:\\CL63\\A": a},
                      changes={"C:\\CL63\\A": strip(a)}, roots=["C:\\CL63"]))
    return cases


def option_cases():
    """The command-line rows every suite shares (tests/tables/options.txt), each in a folder of
    its own holding A.DOC."""
    cases = []
    for number, (name, words, kind, argument) in enumerate(tables.option_rows("dos")):
        folder = f"C:\\OPT\\O{number}"
        path = folder + "\\A.DOC"
        out = {"help": HELP_SCREEN, "none": b"", "converts": lines("A.DOC"),
               "bad": lines(f"quib: bad option {argument}")}[kind]
        cases.append(Case(f"options: {name}", " ".join(words), cwd=folder, files={path: WS},
                          changes={path: strip(WS)} if kind == "converts" else {},
                          roots=[folder], out=out, status=2 if kind == "bad" else 0))
    return cases


def shared_cases():
    """The whole runs the hosts' suites share (tests/tables/transcripts.json) that fit DOS: those
    listing dos, each in a folder of its own. Messages carry no reason under DOS."""
    cases = []
    for number, row in enumerate(tables.transcript_rows("dos")):
        folder = f"C:\\TR\\T{number}"

        def dos(path):
            return folder + "\\" + path.replace("/", "\\")

        def files(tree):
            return {dos(path): tables.content(value) for path, value in tree.items()
                    if value != "dir"}

        before = files(row["before"])
        after = files(row["after"]) if "after" in row else dict(before)
        changes = {path: data for path, data in after.items() if before.get(path) != data}
        changes.update({path: None for path in before if path not in after})
        text = [tables.expand(line, {"/": "\\"}) for line in row.get("out", []) + row.get("err", [])]
        cases.append(Case(f"shared: {row['name']}",
                          " ".join(tables.expand(word, {"/": "\\"}) for word in row["args"]),
                          cwd=folder, files=before, changes=changes, roots=[folder],
                          out=lines(*text), status=row["status"]))
    return cases


def selection_cases():
    cases = []
    letter, memo, lists = blob(500, 2), blob(700, 3), blob(90, 4)

    def both(folder):
        folder = folder.rstrip("\\")
        return {folder + "\\LETTER.TXT": letter, folder + "\\MEMO.TXT": memo}

    def converted(files):
        return {path: strip(data) for path, data in files.items()}

    def in_order(prefix):
        return lambda names: lines(*[prefix + name for name in names])

    # A second drive, with its own current directory, and the stored paths as typed.
    def second_drive(name, args, folder, cwd_d, listing, prefix, extra=None):
        files = both(folder)
        if extra:
            files[extra] = memo
        return Case(f"second drive: {name}", args, files=files, changes=converted(both(folder)),
                    roots=[folder], listing=listing, out=in_order(prefix),
                    before=[folder[:2], f"cd {cwd_d}"], after=[folder[:2], "cd \\"])

    cases += [
        second_drive("drive letter", "D:", "D:\\S1", "\\S1", "D:*.*", "D:"),
        second_drive("lower-case drive letter", "d:", "D:\\S2", "\\S2", "D:*.*", "d:"),
        # A drive of its own, since the whole root is converted.
        second_drive("drive root", "I:\\", "I:\\", "\\SUB", "I:\\*.TXT", "I:\\",
                     "I:\\SUB\\KEEP.TXT"),
        second_drive("drive and parent directory", "D:..", "D:\\S3", "\\S3\\SUB",
                     "D:\\S3\\*.TXT", "D:..\\", "D:\\S3\\SUB\\KEEP.TXT"),
    ]
    files = {"D:\\S4\\LETTER.TXT": letter, "D:\\S4\\LIST.TXT": lists, "D:\\S4\\MEMO.TXT": memo}
    cases.append(Case("second drive: wildcard behind a drive", "D:L*.*", files=files,
                      changes={"D:\\S4\\LETTER.TXT": strip(letter),
                               "D:\\S4\\LIST.TXT": strip(lists)},
                      roots=["D:\\S4"], listing="D:L*.*", out=in_order("D:"),
                      before=["D:", "cd \\S4"], after=["D:", "cd \\"]))

    # . and .. and a directory name, in the current drive.
    files = {"C:\\SEL\\SUB\\A.TXT": letter, "C:\\SEL\\B.TXT": memo}
    cases.append(Case("current directory", ".", cwd="C:\\SEL\\SUB", files=files,
                      changes={"C:\\SEL\\SUB\\A.TXT": strip(letter)}, roots=["C:\\SEL"],
                      out=lines(".\\A.TXT")))
    files = {"C:\\SEL2\\SUB\\A.TXT": letter, "C:\\SEL2\\B.TXT": memo}
    cases.append(Case("parent directory", "..", cwd="C:\\SEL2\\SUB", files=files,
                      changes={"C:\\SEL2\\B.TXT": strip(memo)}, roots=["C:\\SEL2"],
                      out=lines("..\\B.TXT")))
    files = {"C:\\SEL3\\DOCS\\A.TXT": letter, "C:\\SEL3\\B.TXT": memo}
    cases.append(Case("directory name", "DOCS", cwd="C:\\SEL3", files=files,
                      changes={"C:\\SEL3\\DOCS\\A.TXT": strip(letter)}, roots=["C:\\SEL3"],
                      out=lines("DOCS\\A.TXT")))
    cases.append(Case("the same file named twice", "B.TXT DOCS\\A.TXT B.TXT", cwd="C:\\SEL4",
                      files={"C:\\SEL4\\DOCS\\A.TXT": letter, "C:\\SEL4\\B.TXT": memo},
                      changes={"C:\\SEL4\\DOCS\\A.TXT": strip(letter),
                               "C:\\SEL4\\B.TXT": strip(memo)},
                      roots=["C:\\SEL4"], out=lines("B.TXT", "DOCS\\A.TXT", "B.TXT")))

    # Nothing matches: the message names the pattern, and no file is touched.
    failing = {"C:\\SEL5\\DOCS\\A.TXT": letter, "C:\\SEL5\\B.TXT": memo}
    for name, args, pattern in [
        ("missing name", "MISSING.TXT", "MISSING.TXT"),
        ("missing directory", "NODIR\\X.TXT", "NODIR\\X.TXT"),
        ("directory name with a backslash", "DOCS\\", "DOCS\\"),
        ("wildcard matching only directories", "D*", "D*"),
        ("second filespec matches nothing", "B.TXT NONE.TXT", "NONE.TXT"),
        # DOSBox reports a missing drive with code 3 where MS-DOS gives 15; the program treats
        # every code other than 18 alike, so the result is what MS-DOS gives.
        ("missing drive, a name", "Q:X.TXT", "Q:X.TXT"),
        ("missing drive alone", "Q:", "Q:*.*"),
    ]:
        cases.append(Case(name, args, cwd="C:\\SEL5", files=failing, roots=["C:\\SEL5"],
                          out=lines(f"quib: can't open {pattern}"), status=2))
    return cases


def fat_selection_cases(suite):
    """DOS's own order and attributes, on a FAT image where DOSBox keeps both as DOS does."""
    image = suite.work / "order.img"
    names = ["ZEBRA.TXT", "RDONLY.TXT", "APPLE.TXT", "HIDDEN.TXT", "MANGO.TXT"]
    data = {name: blob(100 + i, 10 + i) for i, name in enumerate(names)}
    entry = {"ENTRY/FIRST.TXT": blob(5000, 20), "ENTRY/SECOND.TXT": blob(10, 21),
             "INPLACE/FIRST.TXT": blob(5000, 22), "INPLACE/SECOND.TXT": blob(10, 23)}
    suite.make_image(image, 360, {**data, **entry},
                     attributes=[("+r", "RDONLY.TXT"), ("+h", "HIDDEN.TXT")])

    def image_unchanged(problems):
        for name in names:
            if suite.image_file(image, name) != data[name]:
                problems.append(f"{name} changed on the image")

    before = {name: suite.clusters(image, name) for name in entry}

    def entry_check(folder, same_clusters, problems):
        name = f"{folder}/FIRST.TXT"
        if suite.image_file(image, name) != strip(entry[name]):
            problems.append(f"{name} is not converted")
        if suite.image_file(image, f"{folder}/SECOND.TXT") != entry[f"{folder}/SECOND.TXT"]:
            problems.append(f"{folder}/SECOND.TXT changed")
        if (suite.clusters(image, name) == before[name]) != same_clusters:
            problems.append(f"{name} lies in clusters {suite.clusters(image, name)!r}, "
                            f"before {before[name]!r}")
        if len(suite.image_order(image, folder)) != 2:
            problems.append(f"{folder} holds {suite.image_order(image, folder)}")

    # The read-only file is collected; the hidden one is not. Every answer is no, so nothing
    # depends on how DOSBox treats a read-only file afterwards (it lets one be deleted, which
    # MS-DOS refuses).
    prompts = lines(*[f"quib E:{n}? n" for n in names if n != "HIDDEN.TXT"])
    return [
        Case("DOS's directory order, read-only collected, hidden not", "-q E:",
             stdin=b"nnnn", out=prompts, image_check=image_unchanged),
        Case("a hidden file named exactly", "E:HIDDEN.TXT",
             out=lines("quib: can't open E:HIDDEN.TXT"),
             status=2, image_check=image_unchanged),
        # Through temporaries the converted data is a new file, in clusters of its own; in
        # place the file keeps its clusters.
        Case("temporaries make a new directory entry", "E:\\ENTRY\\FIRST.TXT",
             out=lines("E:\\ENTRY\\FIRST.TXT"),
             image_check=lambda p: entry_check("ENTRY", False, p)),
        Case("in place keeps the directory entry", "-f E:\\INPLACE\\FIRST.TXT",
             out=lines("E:\\INPLACE\\FIRST.TXT"),
             image_check=lambda p: entry_check("INPLACE", True, p)),
    ], image


def conversion_cases():
    cases = []
    x, other = blob(9000, 30), blob(1200, 31)
    old = b"old data of an earlier run"
    # Each kind of path places the temporaries in its own directory; a leftover "@!QUIB01.TMP"
    # there shows where: the copy is written in full beside it and the first rename fails.
    # Every kind runs twice, without and with the leftover, in folders of its own. The checked
    # root also holds the current directory or the folder above, which must get nothing.
    kinds = [
        # name; then, for the folder number k and a drive d of the run's own: the path, the
        # current directory, the file's folder, the checked root and the lines run before
        ("drive and directories",
         lambda k, d: (f"D:\\K{k}\\DOCS\\X.TXT", "C:\\", f"D:\\K{k}\\DOCS", f"D:\\K{k}", [])),
        ("root of the current drive", lambda k, d: ("\\X.TXT", f"{d}:\\SUB", f"{d}:", f"{d}:\\", [])),
        ("drive and no directory",
         lambda k, d: ("D:X.TXT", "C:\\", f"D:\\K{k}", f"D:\\K{k}", ["D:", f"cd \\K{k}"])),
        ("bare name", lambda k, d: ("X.TXT", f"C:\\K{k}", f"C:\\K{k}", f"C:\\K{k}", [])),
    ]
    for leftover, first_folder, drive in ((False, 1, "F"), (True, 5, "G")):
        for number, (name, place) in enumerate(kinds, first_folder):
            path, cwd, folder, root, before = place(number, drive)
            files = {f"{folder}\\X.TXT": x, f"{folder}\\OTHER.TXT": other}
            if cwd != "C:\\" and cwd != folder:
                files[f"{cwd}\\KEEP.TXT"] = other
            if root.rstrip("\\") != folder:
                files[f"{root}\\KEEP.TXT"] = other
            after = ["D:", "cd \\"] if before else []
            if leftover:
                files[f"{folder}\\@!QUIB01.TMP"] = old
                cases.append(Case(f"leftover @!QUIB01.TMP, {name}", path, cwd=cwd, files=files,
                                  changes={f"{folder}\\@!QUIB00.TMP": strip(x)}, roots=[root],
                                  before=before, after=after,
                                  out=lines(path, f"quib: I/O error: {path}"), status=2))
            else:
                cases.append(Case(f"temporaries, {name}", path, cwd=cwd, files=files,
                                  changes={f"{folder}\\X.TXT": strip(x)}, roots=[root],
                                  before=before, after=after, out=lines(path)))
    files = {"C:\\K9\\X.TXT": x, "C:\\K9\\@!QUIB00.TMP": old}
    cases.append(Case("leftover @!QUIB00.TMP is emptied and used", "X.TXT", cwd="C:\\K9",
                      files=files,
                      changes={"C:\\K9\\X.TXT": strip(x), "C:\\K9\\@!QUIB00.TMP": None},
                      roots=["C:\\K9"], out=lines("X.TXT")))

    # Block sizes: empty, one block, one block and a byte, and past 16 blocks, where the
    # in-place offset carries into its high word. A 0x1A byte does not end a file.
    sizes = {"E0.BIN": b"", "B4096.BIN": blob(4096, 40), "B4097.BIN": blob(4097, 41),
             "B70000.BIN": blob(70000, 42), "EOF.BIN": b"\x1a\xc1\x1a\xff" * 3}
    names = " ".join(sizes)
    for label, option, folder in [("through temporaries", "", "C:\\BLK1"),
                                  ("in place", "-f ", "C:\\BLK2")]:
        files = {f"{folder}\\{n}": d for n, d in sizes.items()}
        cases.append(Case(f"block sizes {label}", option + names, cwd=folder, files=files,
                          changes={p: strip(d) for p, d in files.items()}, roots=[folder],
                          out=lines(*sizes)))
    return cases


def query_cases():
    cases = []
    data = {n: blob(200 + i, 50 + i) for i, n in enumerate("ABCDEFG")}
    files = {f"C:\\Q1\\{n}.TXT": d for n, d in data.items()}
    # Answers from redirected standard input: y and Y convert; n, Enter and a line feed skip;
    # after the last byte of the file every question is answered no, with only the line end.
    cases.append(Case("-q answers from standard input, then running out", "-q *.TXT",
                      cwd="C:\\Q1", files=files, stdin=b"yYn\r\n",
                      changes={"C:\\Q1\\A.TXT": strip(data["A"]),
                               "C:\\Q1\\B.TXT": strip(data["B"])},
                      roots=["C:\\Q1"], listing="*.TXT",
                      out=lambda names: b"".join(
                          f"quib {n}? ".encode() + echo + b"\r\n"
                          for n, echo in zip(names, [b"y", b"Y", b"n", b"\r", b"\r\n", b"", b""]))))
    # With -fq the keyboard answers, although standard input is redirected and says otherwise.
    files = {f"C:\\Q2\\{n}.TXT": d for n, d in data.items() if n in "ABCD"}
    cases.append(Case("-fq answers from the keyboard, not from standard input", "-fq *.TXT",
                      cwd="C:\\Q2", files=files, stdin=b"nyyn", keys="y ~ ^ Y",
                      changes={"C:\\Q2\\A.TXT": strip(data["A"]),
                               "C:\\Q2\\D.TXT": strip(data["D"])},
                      roots=["C:\\Q2"], listing="*.TXT",
                      out=lambda names: b"".join(
                          f"quib {n}? ".encode() + echo + b"\r\n"
                          for n, echo in zip(names, [b"y", b"\x00", b"\r", b"Y"]))))
    return cases


def capacity_cases():
    cases = []
    many = {f"C:\\CAP1\\MANY\\F{i:04d}.TXT": bytes([0xC1 + i % 30, 0x8D, 0x0A])
            for i in range(1024)}
    cases.append(Case("1024 files collected and converted", "MANY", cwd="C:\\CAP1", files=many,
                      changes={p: strip(d) for p, d in many.items()}, roots=["C:\\CAP1"],
                      listing="MANY", out=lambda names: lines(*["MANY\\" + n for n in names])))
    too_many = {f"C:\\CAP2\\TOOMANY\\F{i:04d}.TXT": b"\xc1" for i in range(1025)}
    cases.append(Case("a 1025th file refused", "TOOMANY", cwd="C:\\CAP2", files=too_many,
                      roots=["C:\\CAP2"], out=lines("quib: too many files: TOOMANY\\*.*"),
                      status=2))
    # Fewer than 1024 paths, but long ones: their strings outgrow the storage in pass 1.
    deep = "C:\\CAP3\\DEEPDIR1\\DEEPDIR2\\DEEPDIR3\\DEEPDIR4\\DEEPDIR5"
    long_paths = {f"{deep}\\F{i:04d}.TXT": b"\xc1" for i in range(900)}
    cases.append(Case("path strings beyond the storage", deep + "\\*.*", cwd="C:\\CAP3",
                      files=long_paths, roots=["C:\\CAP3"],
                      out=lines(f"quib: out of memory: {deep}\\*.*"), status=2))
    # The storage holds 1024 paths of 39 characters exactly, and not one byte more. Every
    # question is answered no (standard input is empty), so only the collection is at stake.
    prefix = "C:\\CAP{}\\ABCDEFGH\\ABCDEFGH\\ABC\\"  # 30 characters, a name of 9 after it
    for number, extra, out in [
        (4, "", lambda names: lines(*[f"quib {prefix.format(4)}{n}? " for n in names])),
        (5, "FF0000.TXT", lambda names: lines(f"quib: out of memory: {prefix.format(5)}*.*")),
    ]:
        folder = prefix.format(number)
        names = [f"F{i:04d}.TXT" for i in range(1024 - bool(extra))] + ([extra] if extra else [])
        full = {folder + n: b"\xc1" for n in names}
        cases.append(Case(f"1024 paths of 39 characters{' and one byte more' if extra else ''}",
                          "-q " + folder + "*.*", cwd=f"C:\\CAP{number}", files=full,
                          roots=[f"C:\\CAP{number}"], stdin=b"", listing=folder + "*.*",
                          out=out, status=2 if extra else 0))
    return cases


def platform_cases(suite):
    cases = []
    x = blob(3000, 60)
    # DOS 1 has no handles: the first file operation refuses, and INT 20h ends the run, which
    # carries no exit status (DOSBox then reports errorlevel 0).
    cases.append(Case("DOS 1: refused at the first file operation", "X.TXT", cwd="C:\\P1",
                      files={"C:\\P1\\X.TXT": x}, roots=["C:\\P1"],
                      before=["ver set 1 0"], after=["ver set 5 0"],
                      out=lines("X.TXT", "DOS 2.0 or later required"), status=0))
    cases.append(Case("DOS 1: the help screen needs no file operation", "-h",
                      before=["ver set 1 0"], after=["ver set 5 0"], out=HELP_SCREEN))
    # LOAD.COM runs QUIB.COM in a memory block of about the paragraphs it is given, with the
    # raw command-tail record from a file.
    tail = suite.work / "C" / "TAIL"
    tail.mkdir(exist_ok=True)

    def tail_record(name, text, end=b"\r"):
        record = bytes([len(text)]) + text + end
        (tail / name).write_bytes(record + bytes(128 - len(record)))

    tail_record("X.BIN", b" X.TXT")
    # 127 characters and no carriage return: the 127th, in the last byte of the tail area,
    # would make the last word "-x"; the program ends the tail before it.
    tail_record("FULL.BIN", b" -" * 63 + b"x", end=b"")
    cases.append(Case("a block too small for the data and stack", "", cwd="C:\\P2",
                      files={"C:\\P2\\X.TXT": x}, roots=["C:\\P2"],
                      program="C:\\LOAD.COM 0400 C:\\QUIB.COM C:\\TAIL\\X.BIN",
                      out=lines("not enough memory"), status=2))
    cases.append(Case("a block below 64 KB that holds them: the stack at its top", "",
                      cwd="C:\\P3", files={"C:\\P3\\X.TXT": x}, roots=["C:\\P3"],
                      changes={"C:\\P3\\X.TXT": strip(x)},
                      program="C:\\LOAD.COM 0E80 C:\\QUIB.COM C:\\TAIL\\X.BIN", out=lines("X.TXT")))
    cases.append(Case("a tail of 127 characters without a carriage return", "",
                      program="C:\\LOAD.COM 0000 C:\\QUIB.COM C:\\TAIL\\FULL.BIN", out=b""))
    if suite.permissions_refuse:
        # MS-DOS refuses to open a read-only file for writing. DOSBox's local drives never
        # report the read-only attribute, but they pass on the host's refusal of a file without
        # write permission, which stands in for it here.
        ro = suite.host("C:\\P4\\RO.TXT")
        suite.protected.append(ro)
        cases.append(Case("in place on a read-only file", "-f RO.TXT", cwd="C:\\P4",
                          files={"C:\\P4\\RO.TXT": x}, roots=["C:\\P4"],
                          out=lines("RO.TXT", "quib: I/O error: RO.TXT"), status=2))
    else:
        print("note: root without runuser ignores permissions: the read-only case is left out")
    return cases


def sample_cases(suite):
    samples = Path(suite.options.samples)
    documents = sorted(p for p in samples.glob("*") if p.is_file() and p.name != "SOURCES.md") \
        if samples.is_dir() else []
    if not documents:
        print(f"note: no samples in {samples}: the sample case is left out")
        return []
    names = {}
    for i, path in enumerate(documents, 1):
        extension = path.suffix[1:4].upper()
        names[f"S{i:02d}" + (f".{extension}" if extension else "")] = path.read_bytes()
    files = {f"C:\\SMP\\{n}": d for n, d in names.items()}
    expected = {p: strip(d) for p, d in files.items()}
    if suite.options.posix_quib and Path(suite.options.posix_quib).is_file():
        # The POSIX build's result on the same documents under the same names.
        posix_dir = suite.work / "posix"
        posix_dir.mkdir()
        for n, d in names.items():
            (posix_dir / n).write_bytes(d)
        done = subprocess.run([suite.options.posix_quib] + list(names), cwd=posix_dir,
                              capture_output=True)
        for n in names:
            if done.returncode != 0 or (posix_dir / n).read_bytes() != expected[f"C:\\SMP\\{n}"]:
                suite.failures.append(f"samples: the POSIX build's {n} differs from the "
                                      f"bytes ANDed with 0x7F (status {done.returncode})")
        print("note: QUIB.COM's results are compared with the POSIX build's")
    else:
        print("note: the POSIX build is not there; samples are compared with AND 0x7F only")
    return [Case("the real documents", " ".join(names), cwd="C:\\SMP", files=files,
                 changes=expected, roots=["C:\\SMP"], out=lines(*names))]


def full_disk_case(suite):
    """A copy that runs out of room: the short write ends the run; the file is unchanged."""
    image = suite.work / "full.img"
    big = blob(20000, 70)
    # 360 KB floppy: fill all but a few clusters, so the copy's second or third block is short.
    suite.make_image(image, 360, {"BIG.TXT": big, "FILL.BIN": bytes(348 * 1024 - 20480)})

    def check(problems):
        if suite.image_file(image, "BIG.TXT") != big:
            problems.append("BIG.TXT changed")
        partial = suite.image_file(image, "@!QUIB00.TMP")
        if partial is None or partial != strip(big)[:len(partial)] or len(partial) >= len(big):
            problems.append(f"@!QUIB00.TMP should hold the converted blocks written so far, "
                            f"holds {None if partial is None else len(partial)} bytes")
    return Case("a full disk ends the copy", "H:BIG.TXT",
                out=lines("H:BIG.TXT", "quib: I/O error: H:BIG.TXT"), status=2,
                image_check=check), image


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quib-com", required=True)
    parser.add_argument("--keys-com", required=True)
    parser.add_argument("--load-com", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", default="")
    parser.add_argument("--posix-quib", default="")
    options = parser.parse_args()

    in_ci = os.environ.get("CI") == "true"
    if shutil.which("dosbox") is None:
        if in_ci:
            print("dosbox is not installed, and CI needs it: the DOSBox suite fails")
            return 1
        print("dosbox is not installed: the DOSBox suite is skipped")
        return SKIP

    suite = Suite(options)
    suite.setup()
    cases = option_cases() + shared_cases() + command_line_cases() + selection_cases() + conversion_cases() + query_cases() + \
        capacity_cases() + platform_cases(suite) + sample_cases(suite)
    mounts = []
    full = None
    if suite.mtools:
        fat_cases, order_image = fat_selection_cases(suite)
        cases += fat_cases
        mounts.append(("E", order_image))
        full = full_disk_case(suite)
    else:
        message = "mtools or dosfstools are not installed: the FAT image cases are left out"
        print(message)
        if in_ci:
            suite.failures.append(message)
    suite.install(cases)
    suite.run_session("MAIN", cases, mounts)
    if full is not None:
        # DOSBox misbehaves after a short write, so the full disk has a session of its own.
        suite.run_session("FULL", [full[0]], [("H", full[1])])

    if suite.failures:
        print(f"\n{len(suite.failures)} failure(s):")
        for failure in suite.failures:
            print("  " + failure)
        return 1
    print("all DOSBox cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

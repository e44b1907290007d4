#!/usr/bin/env python3
"""System-call fault sweep of the real quib binary.

A normal run over a small directory is traced once to count the file-system calls it makes.
Then every one of those calls is failed in turn (the Nth call of its kind, with EIO and with
ENOSPC; and with EIO from the Nth on), and the process is killed at every one of them (SIGKILL
before the call runs), in both modes. After each run the directory is checked:

  * status 0: every file converted and no temporary file left;
  * status 2: a "quib: " message on standard error;
  * killed: status 0, 2, or the kill's own;
  * whatever the status: each file holds its own bytes or their converted form (with -f, each
    byte one or the other), or, in the default mode, it is missing from its name only while its
    bytes lie whole under a temporary name (@!QUIB01.TMP the original, @!QUIB00.TMP the copy);
    a file under its own name has the rights, owner and ACL it had;
  * a failed flush is reported, and when it was the copy's, the file stays under its name;
  * after a failure or a kill, a second run completes the work (in the default mode, where no
    old data was left under @!QUIB01.TMP, which stops the conversions in its folder).

A run whose fault hits the dynamic loader (status 127) is not a run of the program and is
skipped. A large file has the flushes of its copy failed, and a wide directory its reads
failed part-way (a listing that cannot be read to its end must end the run with a message,
never pass for a shorter one). With --short-io, runs with every read and write cut short, and
some interrupted (EINTR), must convert every file as a normal run does. With --query, a -q run
answering yes to every file from standard input has its reads failed too. With --default-acl,
the inner of the two folders has a default ACL, which no copy of a file without one may keep.

Exit status: 0 when every run held, 1 when any did not, 77 when strace cannot trace here (1 in
CI, where the environment variable CI is "true").
"""

import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NEW_COPY = "@!QUIB00.TMP"
OLD_COPY = "@!QUIB01.TMP"
ACL_XATTR = "system.posix_acl_access"
DEFAULT_ACL_XATTR = "system.posix_acl_default"

# The calls a conversion may make on files, directories and descriptors. Only those that a
# normal run makes are swept; mmap and ioctl (memory and the terminal) are left alone.
FILE_CALLS = [
    "openat", "open", "creat", "read", "pread64", "readv", "write", "pwrite64", "writev",
    "fsync", "fdatasync", "sync_file_range", "close", "renameat2", "renameat", "rename",
    "unlinkat", "unlink", "fchown", "fchownat", "fchmod", "fchmodat", "fsetxattr", "fgetxattr",
    "flistxattr", "fremovexattr", "setxattr", "getxattr", "lgetxattr", "getdents64",
    "newfstatat", "fstat", "statx", "lstat", "stat", "lseek", "ftruncate", "fallocate",
    "fadvise64", "fcntl", "linkat", "readlinkat", "faccessat", "faccessat2", "access",
    "utimensat", "fstatfs", "copy_file_range", "flock",
]

# What is done at the Nth call: failed with an errno, or the process killed before it runs.
# A "+" makes the failure persist: the Nth call and every later one of its kind fail.
FAULTS = ["error=EIO", "error=ENOSPC", "signal=SIGKILL", "error=EIO+"]
MODES = [[], ["-f"]]
SHOWN_FAILURES = 40
# Seconds a run may take: a run that has not ended by then hangs.
RUN_LIMIT = 120
# The status of a run whose fault hit the dynamic loader, before the program began.
LOADER_FAILED = "loader"
# Settings of the short-transfer library: at most this many bytes a call, and an interruption
# every this many calls (0: none).
SHORT_TRANSFERS = [
    {"QUIB_SHORT_IO": "1000", "QUIB_EINTR_EVERY": "3"},
    {"QUIB_SHORT_IO": "1", "QUIB_EINTR_EVERY": "0"},
]


# The one oracle of a conversion, which the suites share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tables"))
from tables import strip  # noqa: E402


def each_byte_original_or_converted(data, original):
    """True when every byte of `data` is the byte of `original` at its place, or that byte with
    bit 7 cleared."""
    if len(data) != len(original) or strip(data) != strip(original):
        return False
    # The low seven bits agree, so a byte is wrong only where it has bit 7 and the original not.
    return int.from_bytes(data, "big") & ~int.from_bytes(original, "big") == 0


def wordstar_text(rng, size):
    """Text as WordStar leaves it: a word's last letter, soft returns and spaces with bit 7."""
    words = [b"the", b"quick", b"brown", b"fox", b"jumps", b"over", b"lazy", b"dog"]
    out = bytearray()
    while len(out) < size:
        word = bytearray(rng.choice(words))
        word[-1] |= 0x80
        out += word
        out += rng.choice([b" ", b"\xa0", b"\x8d\n"])
    return bytes(out[:size])


def real_document():
    """A real WordStar document, one of the samples bundled with the sources."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples",
                        "sigm088_SYSLIBI.WS")
    with open(path, "rb") as document:
        return document.read()


class File:
    """One file of a fixture: its bytes, permission bits, owner and ACL."""

    def __init__(self, name, data, mode=0o644, owner=None, acl=None, passed_over=False):
        self.name = name
        self.data = data
        # A file a conversion passes over keeps its bytes: its copy, made and dropped, holds
        # them converted.
        self.passed_over = passed_over
        self.stripped = strip(data)
        self.converted = data if passed_over else self.stripped
        self.mode = mode
        self.owner = owner
        self.acl = acl


class Fixture:
    """A directory of files to be converted, built afresh for every run."""

    def __init__(self, folder, files, leftovers=None, replies=b"", default_acl=None):
        self.folder = folder
        self.files = files
        self.leftovers = leftovers or {}
        self.replies = replies  # standard input, the answers to -q
        self.default_acl = default_acl  # the folder's, set after its files are made

    def build(self, root):
        os.mkdir(os.path.join(root, self.folder))
        for f in self.files:
            path = os.path.join(root, self.folder, f.name)
            with open(path, "wb") as out:
                out.write(f.data)
            # The owner first: a change of owner clears the set-user and set-group bits.
            if f.owner is not None:
                os.chown(path, *f.owner)
            os.chmod(path, f.mode)
            if f.acl is not None:
                os.setxattr(path, ACL_XATTR, f.acl)
        for name, data in self.leftovers.items():
            with open(os.path.join(root, self.folder, name), "wb") as out:
                out.write(data)
        if self.default_acl is not None:
            os.setxattr(os.path.join(root, self.folder), DEFAULT_ACL_XATTR, self.default_acl)

    def check(self, root, fast):
        """What is wrong with the directory after a run, as a list of sentences."""
        folder = os.path.join(root, self.folder)
        problems = []
        names = {name for name in os.listdir(folder)
                 if not os.path.isdir(os.path.join(folder, name))}
        expected = {f.name for f in self.files}
        strays = names - expected - {NEW_COPY, OLD_COPY}
        if strays:
            problems.append("unexpected entries: %s" % sorted(strays))
        temporaries = names & {NEW_COPY, OLD_COPY}
        if fast and temporaries:
            problems.append("temporary files in place mode: %s" % sorted(temporaries))

        def read(name):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()

        new_copy = read(NEW_COPY) if NEW_COPY in names else None
        old_copy = read(OLD_COPY) if OLD_COPY in names else None
        missing = []
        for f in self.files:
            if f.name not in names:
                missing.append(f)
                if old_copy != f.data and new_copy != f.converted:
                    problems.append("%s lost: not under its name nor whole under a "
                                    "temporary name" % f.name)
                continue
            data = read(f.name)
            if f.passed_over and data != f.data:
                problems.append("%s: passed over, yet changed" % f.name)
            elif fast:
                if not each_byte_original_or_converted(data, f.data):
                    problems.append("%s: a byte neither original nor converted" % f.name)
            elif data != f.data and data != f.converted:
                problems.append("%s: neither original nor converted (%d bytes, was %d)" %
                                (f.name, len(data), len(f.data)))
            problems += self.check_rights(folder, f)
        if len(missing) > 1:
            problems.append("more than one file away from its name: %s" %
                            [f.name for f in missing])
        if old_copy is not None and not any(old_copy == f.data for f in self.files):
            problems.append("%s holds no file's original bytes" % OLD_COPY)
        if new_copy is not None and not any(f.stripped.startswith(new_copy)
                                            for f in self.files):
            problems.append("%s holds no file's converted bytes" % NEW_COPY)
        return problems

    def parts(self):
        return [self]

    @staticmethod
    def check_rights(folder, f):
        path = os.path.join(folder, f.name)
        st = os.lstat(path)
        problems = []
        if st.st_mode & 0o7777 != f.mode:
            problems.append("%s: mode %o, was %o" % (f.name, st.st_mode & 0o7777, f.mode))
        if f.owner is not None and (st.st_uid, st.st_gid) != f.owner:
            problems.append("%s: owner %d:%d, was %d:%d" %
                            ((f.name, st.st_uid, st.st_gid) + f.owner))
        try:
            acl = os.getxattr(path, ACL_XATTR)
        except OSError:
            acl = None
        if acl != f.acl:
            problems.append("%s: ACL %s" % (f.name, "not kept" if f.acl else "gained"))
        return problems

    def all_converted(self, root):
        folder = os.path.join(root, self.folder)
        problems = []
        for f in self.files:
            path = os.path.join(folder, f.name)
            if not os.path.exists(path):
                continue
            with open(path, "rb") as data:
                if data.read() != f.converted:
                    problems.append("%s not converted" % f.name)
        for name in (NEW_COPY, OLD_COPY):
            if os.path.exists(os.path.join(folder, name)):
                problems.append("%s left behind" % name)
        return problems


class Folders:
    """Several fixtures side by side, converted in one run."""

    def __init__(self, fixtures):
        self.fixtures = fixtures
        self.folder = "{%s}" % ",".join(f.folder for f in fixtures)
        self.replies = b""

    def parts(self):
        return self.fixtures

    def build(self, root):
        for fixture in self.fixtures:
            fixture.build(root)

    def check(self, root, fast):
        return [p for fixture in self.fixtures for p in fixture.check(root, fast)]

    def all_converted(self, root):
        return [p for fixture in self.fixtures for p in fixture.all_converted(root)]


def sample_acls(base):
    """The ACL blobs that give user 65534 read access to a file and, as a folder's default,
    read and write access to what is made in it: (access, default), or None where the file
    system or the tools have no ACLs."""
    if shutil.which("setfacl") is None:
        return None
    probe = tempfile.mkdtemp(prefix="acl-", dir=base)
    try:
        path = os.path.join(probe, "f")
        open(path, "wb").close()
        os.chmod(path, 0o640)
        for command in (["setfacl", "-m", "u:65534:r", path],
                        ["setfacl", "-d", "-m", "u:65534:rw", probe]):
            if subprocess.run(command, capture_output=True).returncode != 0:
                return None
        return os.getxattr(path, ACL_XATTR), os.getxattr(probe, DEFAULT_ACL_XATTR)
    except OSError:
        return None
    finally:
        shutil.rmtree(probe)


def small_fixture(acl, leftover):
    rng = random.Random(7)
    owner = (65534, 65534) if os.geteuid() == 0 else None
    # Three blocks of 256 KiB and a bit: the middle block has no bit 7 set at all, the last bytes
    # of every value but the controls, which would make the file binary and passed over.
    big = (wordstar_text(rng, 256 * 1024) + strip(wordstar_text(rng, 256 * 1024)) +
           bytes(rng.randrange(0x20, 256) for _ in range(70_000)))
    files = [
        File("LETTER.WS", real_document()),
        # Set-user and set-group bits too: a change of owner would clear them.
        File("BOOK.WS", big, mode=0o6750 if owner else 0o640, owner=owner),
        File("EMPTY.WS", b"", mode=0o600),
    ]
    if acl is not None:
        files.append(File("SHARED.WS", wordstar_text(rng, 900), mode=0o640, acl=acl))
    # A copy left by an earlier run that was cut short: the first conversion through the
    # temporary files replaces it (in place, it is not looked at).
    return Fixture("docs", files, leftovers={NEW_COPY: b""} if leftover else None)


def two_folders(default_acl):
    # A folder within a folder, two files in each: every conversion must act in its own. The
    # inner folder may have a default ACL, which a copy made there must not keep for files
    # that had none.
    rng = random.Random(11)
    # Read-only to its owner: root converts it in place as well; an ordinary user may not.
    read_only = 0o444 if os.geteuid() == 0 else 0o644
    return Folders([
        Fixture("top", [File("ONE.WS", wordstar_text(rng, 700)),
                        File("TWO.WS", wordstar_text(rng, 50), mode=0o600)]),
        Fixture("top/inner", [File("THREE.WS", wordstar_text(rng, 300)),
                              File("FOUR.WS", wordstar_text(rng, 9), mode=read_only)],
                default_acl=default_acl),
    ])


def passed_over_fixture():
    # UTF-8 text alone in its folder, which a conversion passes over: in the safe mode its copy
    # is made and dropped, and a failure to drop it must not go unsaid.
    return Fixture("passed", [File("NOTE.TXT", "café au lait\n".encode() * 40,
                                   passed_over=True)])


def large_fixture():
    # Large enough that the copy's writeback is started early, twice, before its flush. Random
    # bytes without controls: with them the file would be binary, and passed over.
    no_controls = bytes(b | 0x20 if b < 0x20 else b for b in range(256))
    data = random.Random(9).randbytes(9 << 20).translate(no_controls)
    return Fixture("large", [File("HUGE.WS", data)])


def wide_fixture():
    # Enough entries with long names that the directory takes several reads.
    files = [File("%03d" % i + "w" * 96 + ".ws", bytes([0x41, 0xC1, 0x0A]))
             for i in range(600)]
    return Fixture("wide", files)


def run_bounded(command, **options):
    """Runs `command` in a process group of its own: its status, or None when it has not ended
    after RUN_LIMIT seconds (the whole group, tracer and traced, is then killed)."""
    with subprocess.Popen(command, start_new_session=True, **options) as process:
        try:
            return process.wait(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None


def injection(name, fault, n):
    """strace's injection of `fault` (an entry of FAULTS) at the Nth call `name`."""
    if fault.endswith("+"):
        return "%s:%s:when=%d+" % (name, fault[:-1], n)
    return "%s:%s:when=%d" % (name, fault, n)


class Sweeper:
    def __init__(self, quib, base, jobs):
        self.quib = quib
        self.base = base
        self.jobs = jobs
        self.failures = []
        self.failed_kinds = {}
        self.counts = {"runs": 0, "loader": 0}

    def strace(self, log, calls, inject, args):
        command = ["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + ",".join(calls)]
        if inject:
            command += ["-e", "inject=" + inject]
        return command + [self.quib] + args

    def run(self, fixture, args, calls, inject, preload=None):
        """One run over a fresh copy of `fixture`: traced with `calls` (and `inject`, if any),
        or, without `calls`, untraced with the library `preload` (a dict of its settings
        beside "path"). Gives its status (None for a run that hung, LOADER_FAILED when the
        fault hit the dynamic loader), the trace's lines and what is wrong."""
        root = tempfile.mkdtemp(prefix="run-", dir=self.base)
        try:
            fixture.build(root)
            log = os.path.join(root, "trace")
            env = dict(os.environ)
            if calls:
                command = self.strace(log, calls, inject, args)
            else:
                command = [self.quib] + args
                env.update({k: v for k, v in preload.items() if k != "path"})
                env["LD_PRELOAD"] = preload["path"]
            replies = os.path.join(root, "replies")
            with open(replies, "wb") as out:
                out.write(fixture.replies)
            with open(replies, "rb") as into, \
                    open(os.path.join(root, "stdout"), "wb") as out, \
                    open(os.path.join(root, "stderr"), "wb") as err:
                status = run_bounded(command, cwd=root, env=env, stdin=into, stdout=out,
                                     stderr=err)
            with open(os.path.join(root, "stderr"), "rb") as err:
                stderr = err.read().decode("latin-1")
            lines = []
            if calls:
                with open(log, "rb") as trace:
                    lines = trace.read().decode("latin-1").splitlines()
            problems = []
            if status == 127 and "error while loading shared libraries" in stderr:
                return LOADER_FAILED, lines, problems
            fast = "-f" in args
            killed = inject is not None and "SIGKILL" in inject
            injected = [line for line in lines if line.endswith("(INJECTED)")]
            if status is None:
                problems.append("did not end within %d s" % RUN_LIMIT)
            elif status == 0:
                problems += fixture.all_converted(root)
            elif status == 2:
                # Where every later write fails, so does the message's own.
                silenced = inject is not None and inject.startswith("write:") and \
                    inject.endswith("+")
                if "quib: " not in stderr and not silenced:
                    problems.append("status 2 without a message")
            elif not (killed and status in (-signal.SIGKILL, 128 + signal.SIGKILL)):
                problems.append("status %d" % status)
            problems += fixture.check(root, fast)
            if injected and not killed and re.search(r"\b(fsync|fdatasync)\(", injected[0]):
                problems += self.check_failed_flush(fixture, root, status, injected[0])
            if status != 0 and not problems:
                problems += self.check_second_run(fixture, root, args)
            return status, lines, problems
        finally:
            shutil.rmtree(root)

    def check_second_run(self, fixture, root, args):
        """After a run cut short, running quib again finishes the work: in place always, and
        through temporary files wherever no old data lies under @!QUIB01.TMP (which stops the
        conversions in its folder until someone has looked at it)."""
        fast = "-f" in args
        if not fast and any(os.path.exists(os.path.join(root, part.folder, OLD_COPY))
                            for part in fixture.parts()):
            return []
        errors = os.path.join(root, "stderr-again")
        with open(errors, "wb") as err:
            again = run_bounded([self.quib] + [a for a in args if a != "-q"], cwd=root,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err)
        problems = []
        if again != 0:
            with open(errors, "rb") as err:
                message = err.read().decode("latin-1").strip()
            problems.append("a second run gave status %s: %s" % (again, message))
        problems += fixture.all_converted(root) + fixture.check(root, fast)
        return ["after a second run: " + p for p in problems]

    @staticmethod
    def check_failed_flush(fixture, root, status, line):
        """A flush that failed must be reported; if it was the copy's, the file it was made
        from stays unchanged under its own name."""
        problems = []
        if status != 2:
            problems.append("a failed flush gave status %s" % status)
        if NEW_COPY in line:
            for part in fixture.parts():
                folder = os.path.join(root, part.folder)
                if os.path.exists(os.path.join(folder, OLD_COPY)):
                    problems.append("a file was renamed away after its copy failed to flush")
                for f in part.files:
                    if not os.path.exists(os.path.join(folder, f.name)):
                        problems.append("%s away from its name after a failed flush" % f.name)
        return problems

    def calls_of_normal_run(self, fixture, args):
        """Each traced call of a normal run after the dynamic loader, as (name, N): the Nth
        call of that name."""
        status, lines, problems = self.run(fixture, args, FILE_CALLS, None)
        if status != 0 or problems:
            raise SystemExit("a normal run of %s failed: status %s, %s" %
                             (" ".join(args), status, problems))
        pattern = re.compile(r"^\d+\s+([a-z0-9_]+)\(")
        calls = []
        seen = {}
        loader_end = max((i for i, line in enumerate(lines) if ".so" in line), default=-1)
        for i, line in enumerate(lines):
            m = pattern.match(line)
            if not m:
                continue
            name = m.group(1)
            seen[name] = seen.get(name, 0) + 1
            if i > loader_end:
                calls.append((name, seen[name]))
        return calls

    def sweep(self, title, fixture, args, faults, only=None):
        calls = self.calls_of_normal_run(fixture, args)
        if only is not None:
            calls = [c for c in calls if c[0] in only]
        names = sorted({name for name, _ in calls})
        plan = [(name, n, fault) for name, n in calls for fault in faults]
        print("%s: quib %s: %d calls after the loader (%s), %d runs" %
              (title, " ".join(args), len(calls), ", ".join(names), len(plan)), flush=True)

        def one(item):
            name, n, fault = item
            return item, self.run(fixture, args, names, injection(name, fault, n))

        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            for (name, n, fault), (status, lines, problems) in pool.map(one, plan):
                self.counts["runs"] += 1
                if status == LOADER_FAILED:
                    self.counts["loader"] += 1
                    continue
                if problems:
                    command = " ".join(self.strace("LOG", names, injection(name, fault, n),
                                                   args))
                    injected = [line for line in lines if line.endswith("(INJECTED)")]
                    shown = "; ".join(problems[:3])
                    if len(problems) > 3:
                        shown += "; and %d more" % (len(problems) - 3)
                    self.failures.append("%s\n    in %s/: status %s: %s\n    %s" % (
                        command, fixture.folder, status, shown,
                        injected[0] if injected else "(no call injected)"))
                    key = "quib %s, %s %s" % (" ".join(args), name, fault)
                    self.failed_kinds[key] = self.failed_kinds.get(key, 0) + 1


    def short_transfers(self, fixture, args, shim):
        """Runs with every transfer cut short and some interrupted: each must convert every
        file, as a run without them does."""
        for settings in SHORT_TRANSFERS:
            preload = dict(settings, path=shim)
            status, _, problems = self.run(fixture, args, None, None, preload)
            self.counts["runs"] += 1
            if status != 0:
                problems.insert(0, "status %s" % status)
            described = " ".join("%s=%s" % item for item in sorted(settings.items()))
            print("short transfers: %s quib %s: status %s" % (described, " ".join(args), status))
            if problems:
                self.failures.append("%s LD_PRELOAD=%s %s %s\n    in %s/: %s" % (
                    described, shim, self.quib, " ".join(args), fixture.folder,
                    "; ".join(problems[:3])))
                key = "quib %s, short transfers" % " ".join(args)
                self.failed_kinds[key] = self.failed_kinds.get(key, 0) + 1


def strace_works(base):
    if shutil.which("strace") is None:
        return False
    done = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e",
                           "trace=" + ",".join(FILE_CALLS), "true"], capture_output=True)
    return done.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("quib", help="the quib binary to sweep")
    parser.add_argument("--scratch", default=None, help="where the runs' folders are made")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--query", action="store_true",
                        help="also fail the reads of -q's replies (a yes for every file)")
    parser.add_argument("--default-acl", action="store_true",
                        help="give the inner of the two folders a default ACL")
    parser.add_argument("--short-io", default=None,
                        help="the library that cuts transfers short (LD_PRELOAD)")
    options = parser.parse_args()
    quib = os.path.abspath(options.quib)

    base = tempfile.mkdtemp(prefix="quib-faults-", dir=options.scratch)
    try:
        if not strace_works(base):
            # In CI everything must run.
            if os.environ.get("CI") == "true":
                print("strace is missing or cannot trace here, and CI is set: failed")
                return 1
            print("strace is missing or cannot trace here: sweep skipped")
            return 77
        started = time.monotonic()
        sweeper = Sweeper(quib, base, options.jobs)
        acls = sample_acls(base)
        acl = acls[0] if acls else None
        if acl is None:
            print("no POSIX ACLs here: the sweep runs without the file that has one")
        if os.geteuid() != 0:
            print("not root: the file of another owner is left out")
        for mode in MODES:
            small = small_fixture(acl, leftover="-f" not in mode)
            sweeper.sweep("files", small, mode + [small.folder], FAULTS)
            if options.short_io:
                sweeper.short_transfers(small, mode + [small.folder],
                                        os.path.abspath(options.short_io))
        for mode in MODES:
            passed = passed_over_fixture()
            sweeper.sweep("passed over", passed, mode + [passed.folder], FAULTS)
        for mode in MODES:
            folders = two_folders(acls[1] if acls and options.default_acl else None)
            sweeper.sweep("folders", folders, mode + ["top", "top/inner/*.WS"], FAULTS)
        if options.query:
            asked = small_fixture(acl, leftover=False)
            asked.replies = b"y\n" * len(asked.files)
            sweeper.sweep("replies", asked, ["-q", asked.folder], ["error=EIO"], only={"read"})
        sweeper.sweep("large", large_fixture(), ["large"], FAULTS,
                      only={"sync_file_range", "fsync", "fdatasync"})
        sweeper.sweep("wide", wide_fixture(), ["wide"], ["error=EIO"], only={"getdents64"})
        elapsed = time.monotonic() - started
        print("%d runs (%d skipped: fault in the dynamic loader) in %.0f s" %
              (sweeper.counts["runs"], sweeper.counts["loader"], elapsed))
        for failure in sweeper.failures[:SHOWN_FAILURES]:
            print("FAILED: " + failure)
        if len(sweeper.failures) > SHOWN_FAILURES:
            print("... and %d more failed runs" % (len(sweeper.failures) - SHOWN_FAILURES))
        for kind, count in sorted(sweeper.failed_kinds.items()):
            print("failed runs: %4d  %s" % (count, kind))
        print("%d runs held, %d did not" %
              (sweeper.counts["runs"] - sweeper.counts["loader"] - len(sweeper.failures),
               len(sweeper.failures)))
        return 1 if sweeper.failures else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

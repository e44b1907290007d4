#!/usr/bin/env python3
"""The release, checked as its users meet it.

Makes the release with the documented command (`cmake --build BUILD --target release`), then
takes each file in turn: the Debian package is installed with dpkg, run, looked up by man and
removed; the tarball's quib converts the demo under `env -i`; the zip's quib.exe runs, under
wine, the rows its suite shares with every host; the floppy image's QUIB.COM converts a document
under DOSBox with the image as A:. Last, a second release from a fresh build directory must give
the same SHA256SUMS.

Exit status: 0 when every check passed, 1 otherwise. Installing the package needs root; as
another user that part is skipped with a note (a failure when the environment variable CI is
"true").
"""

import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import time
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent
SAMPLES = sorted((SOURCE / "samples").glob("*.WS"))

failures = []


def fail(what, problem):
    failures.append(f"{what}: {problem}")
    print(f"FAIL {what}: {problem}")


def strip(data):
    return bytes(b & 0x7F for b in data)


def run(words, **options):
    options.setdefault("capture_output", True)
    options.setdefault("timeout", 300)
    return subprocess.run(words, **options)


def project_version(build):
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", cache, re.M).group(1)


def make_release(build):
    started = time.monotonic()
    done = run(["cmake", "--build", str(build), "--target", "release"], capture_output=False)
    print(f"release in {build}: status {done.returncode}, {time.monotonic() - started:.1f} s")
    return done.returncode == 0


def is_crlf_text(data):
    return data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n") and \
        data.count(b"\r") == data.count(b"\n") and all(32 <= b < 127 for b in data
                                                        if b not in b"\r\n")


def no_build_paths(what, files, build):
    """No released file carries the path of the source or of the build that made it."""
    for path in files:
        data = path.read_bytes()
        for where in {str(SOURCE), str(build.resolve())}:
            if where.encode() in data:
                fail(what, f"{path.name} holds the path {where}")


def check_sums(release, names):
    listed = {}
    for line in (release / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    if sorted(listed) != sorted(names):
        fail("SHA256SUMS", f"lists {sorted(listed)} instead of {sorted(names)}")
    for name, digest in listed.items():
        if (release / name).exists() and \
                hashlib.sha256((release / name).read_bytes()).hexdigest() != digest:
            fail("SHA256SUMS", f"{name} does not have the listed digest")


def check_demo(what, quib, scratch, env):
    """The README's demo: copies of the bundled documents in demo/, named through the shell."""
    scratch.mkdir(parents=True)
    (scratch / "demo").mkdir()
    for sample in SAMPLES:
        shutil.copy(sample, scratch / "demo" / sample.name)
    done = run(["sh", "-c", f"{quib} demo/*.WS"], cwd=scratch, env=env)
    expected = "".join(f"demo/{s.name}\n" for s in SAMPLES)
    if (done.returncode, done.stdout.decode(), done.stderr) != (0, expected, b""):
        fail(what, f"demo: status {done.returncode}, out {done.stdout!r}, err {done.stderr!r}")
    for sample in SAMPLES:
        if (scratch / "demo" / sample.name).read_bytes() != strip(sample.read_bytes()):
            fail(what, f"demo/{sample.name} is not converted")


LICENSE = (SOURCE / "LICENSE").read_bytes()
# Whatever the package or the help screen say of who makes quib, never one of these: names,
# addresses and pleas for money that nobody stands behind.
INVENTED = [b"example.org", b"example.com", b"Example Lane", b"Fictionland", b"Post Box",
            b"donation", b"Quib Project Team"]


def check_licence_text(what, name, data):
    """`data` is the project's MIT licence, in the file's own line ends."""
    if not LICENSE.startswith(b"MIT License\n"):
        fail(what, "the repository's LICENSE is not the MIT licence")
    if data.replace(b"\r\n", b"\n") != LICENSE:
        fail(what, f"{name} is not the repository's LICENSE")


def check_copyright(what, data):
    """Debian's machine-readable copyright file: a header paragraph naming its format, then a
    Files paragraph whose licence is the MIT (Expat) licence, its text the repository's."""
    paragraphs = data.decode().split("\n\n")
    header = paragraphs[0].splitlines()
    if not header or not header[0].startswith("Format: ") or \
            "copyright-format/1.0" not in header[0] or "Upstream-Name: quib" not in header:
        fail(what, f"copyright has no machine-readable header: {header!r}")
    files = paragraphs[1].splitlines() if len(paragraphs) > 1 else []
    fields = {line.split(":", 1)[0]: line.split(":", 1)[1].strip()
              for line in files if line and not line.startswith(" ")}
    if fields.get("Files") != "*" or fields.get("License") != "Expat" or \
            not fields.get("Copyright"):
        fail(what, f"copyright's Files paragraph is {fields!r}")
    text = "\n".join("" if line == " ." else line[1:] for line in files
                     if line.startswith(" ")) + "\n"
    if not LICENSE.decode().endswith(text) or "Permission is hereby granted" not in text:
        fail(what, "copyright does not carry the text of LICENSE")
    if any(word in data for word in INVENTED):
        fail(what, "copyright names an invented maker")


def elf_facts(path):
    """(has an interpreter, has a symbol table, has debug sections), from readelf."""
    headers = run(["readelf", "-l", "-S", "-W", str(path)]).stdout.decode()
    return ("INTERP" in headers, ".symtab" in headers, ".debug_" in headers)


def check_deb(release, deb, version, scratch, build):
    what = deb.name
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Depends", "Description",
                 "Maintainer"):
        fields[name] = run(["dpkg-deb", "-f", str(deb), name]).stdout.decode().strip()
    expected = {"Package": "quib", "Version": version, "Architecture": "amd64"}
    for name, value in expected.items():
        if fields[name] != value:
            fail(what, f"{name} is {fields[name]!r}, not {value!r}")
    for name in ("Section", "Description", "Maintainer"):
        if not fields[name]:
            fail(what, f"no {name}")
    if "quib" not in fields["Maintainer"] or any(w.decode() in fields["Maintainer"]
                                                  for w in INVENTED):
        fail(what, f"Maintainer {fields['Maintainer']!r} does not name the project alone")
    # Computed from the program's shared libraries: at least the C library, with a version.
    if not re.search(r"\blibc6 \(>= [0-9.]+\)", fields["Depends"]):
        fail(what, f"Depends {fields['Depends']!r} does not name libc6 with a version")
    listing = run(["dpkg-deb", "--fsys-tarfile", str(deb)]).stdout
    with tarfile.open(fileobj=io.BytesIO(listing)) as tar:
        members = {m.name.lstrip("."): m for m in tar.getmembers() if m.isfile()}
        wanted = {"/usr/bin/quib": 0o755, "/usr/share/man/man1/quib.1.gz": 0o644,
                  "/usr/share/doc/quib/README.md": 0o644,
                  "/usr/share/doc/quib/copyright": 0o644}
        if {name: m.mode for name, m in members.items()} != wanted:
            fail(what, f"holds {sorted((n, oct(m.mode)) for n, m in members.items())}")
        if any((m.uid, m.gid) != (0, 0) for m in tar.getmembers()):
            fail(what, "not every entry is owned by root")
        unpacked = scratch / "deb"
        tar.extractall(unpacked)
    copyright = unpacked / "usr/share/doc/quib/copyright"
    if copyright.is_file():
        check_copyright(what, copyright.read_bytes())
    page = gzip.decompress((unpacked / "usr/share/man/man1/quib.1.gz").read_bytes())
    if f'"quib {version}"'.encode() not in page.split(b"\n", 1)[0]:
        fail(what, f"the man page's header does not name quib {version}")
    program = unpacked / "usr/bin/quib"
    if elf_facts(program)[1:] != (False, False):
        fail(what, "usr/bin/quib is not stripped")
    no_build_paths(what, [program, unpacked / "usr/share/man/man1/quib.1.gz"], build)

    if os.geteuid() != 0:
        if os.environ.get("CI") == "true":
            fail(what, "installing the package needs root, and CI runs as root")
        else:
            print(f"note: not root: {what} is not installed with dpkg")
        return
    if run(["dpkg-query", "-W", "-f=${Status}", "quib"]).stdout.decode().endswith(" installed"):
        fail(what, "a package quib is installed already: left alone, not tested")
        return
    # Containers often exclude man pages and documents from every package; the package's own
    # files are taken in regardless, since they are what is being checked.
    includes = [f"--path-include={name}" for name in wanted]
    installed = run(["dpkg", *includes, "-i", str(deb)])
    try:
        if installed.returncode != 0 or installed.stderr:
            fail(what, f"dpkg -i: status {installed.returncode}: {installed.stderr.decode()}")
            if installed.returncode != 0:
                return
        status = run(["dpkg-query", "-W", "-f=${Status}", "quib"]).stdout.decode()
        if status != "install ok installed":
            fail(what, f"status after dpkg -i: {status!r}")
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin"}
        done = run(["sh", "-c", "command -v quib && quib --version"], env=env)
        if done.stdout.decode() != f"/usr/bin/quib\nquib {version}\n":
            fail(what, f"installed quib --version: {done.stdout!r} {done.stderr!r}")
        manual = run(["man", "-w", "quib"], env=env)
        if manual.stdout.decode().strip() != "/usr/share/man/man1/quib.1.gz":
            fail(what, f"man -w quib: {manual.stdout!r} {manual.stderr!r}")
        check_demo(what + " installed", "quib", scratch / "demo", env)
        owned = [Path(p) for p in run(["dpkg", "-L", "quib"]).stdout.decode().splitlines()]
    finally:
        removed = run(["dpkg", "-r", "quib"])
    if removed.returncode != 0 or removed.stderr:
        fail(what, f"dpkg -r: status {removed.returncode}: {removed.stderr.decode()}")
    status = run(["dpkg-query", "-W", "-f=${Status}", "quib"]).stdout.decode()
    if status.endswith(" installed"):
        fail(what, f"status after dpkg -r: {status!r}")
    for path in owned:
        if path.is_file() or path.is_symlink():
            fail(what, f"{path} is still there after dpkg -r")
    if Path("/usr/share/doc/quib").exists():
        fail(what, "/usr/share/doc/quib is still there after dpkg -r")


def check_tarball(tarball, version, scratch, build):
    what = tarball.name
    top = f"quib-{version}-linux-x86_64"
    with tarfile.open(tarball) as tar:
        members = {m.name: m for m in tar.getmembers()}
        wanted = {top: 0o755, f"{top}/quib": 0o755, f"{top}/quib.1": 0o644,
                  f"{top}/README.md": 0o644}
        if {name: m.mode for name, m in members.items()} != wanted:
            fail(what, f"holds {sorted((n, oct(m.mode)) for n, m in members.items())}")
            return
        if any((m.uid, m.gid, m.uname, m.gname) != (0, 0, "", "") for m in members.values()):
            fail(what, "not every entry is owned by 0:0 without names")
        tar.extractall(scratch)
    program = scratch / top / "quib"
    if elf_facts(program) != (False, False, False):
        fail(what, "quib is not static and stripped")
    if (scratch / top / "README.md").read_bytes() != (SOURCE / "README.md").read_bytes():
        fail(what, "README.md is not the repository's")
    no_build_paths(what, [program], build)
    done = run(["env", "-i", str(program), "--version"])
    if done.stdout.decode() != f"quib {version}\n":
        fail(what, f"quib --version: {done.stdout!r} {done.stderr!r}")
    check_demo(what, str(program), scratch / "fresh", {})


def check_zip(archive, version, scratch, build):
    what = archive.name
    with zipfile.ZipFile(archive) as zipped:
        names = zipped.namelist()
        if names != ["quib.exe", "README.TXT", "LICENSE.TXT"]:
            fail(what, f"holds {names}")
            return
        zipped.extractall(scratch)
    readme = (scratch / "README.TXT").read_bytes()
    if not is_crlf_text(readme) or f"quib {version}".encode() not in readme:
        fail(what, "README.TXT is not ASCII text in CR LF lines naming the version")
    # Every option of the help screen, and what the text it writes is.
    for option in (b"-q", b"-f", b"--force", b"--text", b"--paragraphs", b"--into", b"--report",
                   b"--help", b"--version", b"/?", b"UTF-8", b"chcp 65001"):
        if option not in readme:
            fail(what, f"README.TXT does not mention {option.decode()}")
    licence = (scratch / "LICENSE.TXT").read_bytes()
    if not is_crlf_text(licence):
        fail(what, "LICENSE.TXT is not ASCII text in CR LF lines")
    check_licence_text(what, "LICENSE.TXT", licence)
    exe = scratch / "quib.exe"
    if exe.read_bytes()[:2] != b"MZ":
        fail(what, "quib.exe is not a Windows program")
    headers = run(["x86_64-w64-mingw32-objdump", "-h", "-f", str(exe)]).stdout.decode()
    if "pei-x86-64" not in headers or ".debug" in headers or "HAS_SYMS" in headers:
        fail(what, "quib.exe is not a stripped x86_64 program")
    no_build_paths(what, [exe], build)

    if shutil.which("wine") is None:
        fail(what, "wine is not installed: quib.exe cannot be run")
        return
    # The rows quib.exe's suite shares with every host (the options, the whole runs of the
    # shared table), run as that suite runs them, and the bundled documents by a wildcard.
    sys.path.insert(0, str(SOURCE / "tests" / "windows"))
    import run_suite
    work = scratch / "suite"
    suite = run_suite.Suite(argparse.Namespace(work=str(work), quib_exe=str(exe),
                                               launch_exe=str(exe)))
    cases = [case for case in run_suite.option_cases() + run_suite.shared_cases()
             if not case.as_nobody and case.line is None]
    docs = run_suite.Case("the bundled documents", ["*.WS"],
                          {s.name: s.read_bytes() for s in SAMPLES},
                          out=run_suite.lines(*[s.name for s in SAMPLES]),
                          after={s.name: strip(s.read_bytes()) for s in SAMPLES})
    cases.append(docs)
    for case in cases:
        suite.prepare(case)
    wine = run_suite.Wine(work)
    try:
        wine.create({case.drive: case.folder for case in cases if case.drive}, suite.exe)
        suite.run_cases(cases, {False: wine, True: None})
    finally:
        wine.stop()
    for failure in suite.failures:
        fail(what, failure)
    print(f"{what}: {len(cases)} rows of quib.exe's suite run under wine")


def check_floppy(image, version, scratch):
    what = image.name
    data = image.read_bytes()
    if len(data) != 1474560:
        fail(what, f"{len(data)} bytes, not a 1.44 MB floppy")
        return
    # The boot sector of a 1.44 MB FAT12 floppy: 512-byte sectors, 2880 of them, media F0h.
    if data[11:13] != b"\x00\x02" or data[19:21] != (2880).to_bytes(2, "little") or \
            data[21] != 0xF0 or data[54:62] != b"FAT12   ":
        fail(what, "its boot sector is not that of a 1.44 MB FAT12 floppy")
    env = dict(os.environ, MTOOLSRC="/dev/null", MTOOLS_SKIP_CHECK="1")
    listing = run(["mdir", "-b", "-i", str(image), "::/"], env=env).stdout.decode().split()
    if listing != ["::/QUIB.COM", "::/README.TXT", "::/LICENSE.TXT"]:
        fail(what, f"holds {listing}")
        return
    readme = run(["mtype", "-i", str(image), "::/README.TXT"], env=env).stdout
    if not is_crlf_text(readme) or max(map(len, readme.split(b"\r\n"))) > 79 or \
            f"QUIB {version}".encode() not in readme:
        fail(what, "README.TXT is not short ASCII text in CR LF lines naming the version")
    # QUIB.COM reads no text: the floppy warns of the accents a conversion spoils and sends
    # readers to the host builds.
    for needed in (b"3.4", b"accent", b"--text"):
        if needed not in readme:
            fail(what, f"README.TXT does not mention {needed.decode()}")
    licence = run(["mtype", "-i", str(image), "::/LICENSE.TXT"], env=env).stdout
    check_licence_text(what, "LICENSE.TXT", licence)

    if shutil.which("dosbox") is None:
        fail(what, "dosbox is not installed: QUIB.COM cannot be run")
        return
    # A copy of the image, as a user's diskette, with a document beside the program.
    scratch.mkdir(parents=True)
    disk = scratch / "A.IMG"
    shutil.copy(image, disk)
    document = SAMPLES[-1].read_bytes()
    (scratch / "DEMO.WS").write_bytes(document)
    run(["mcopy", "-i", str(disk), str(scratch / "DEMO.WS"), "::/DEMO.WS"], env=env, check=True)
    drive_c = scratch / "C"
    drive_c.mkdir()
    (drive_c / "RUN.BAT").write_bytes(b"\r\n".join([
        b"@echo off", b"a:", b"QUIB DEMO.WS > C:\\OUT.TXT",
        b"if errorlevel 1 echo failed > C:\\RC.TXT",
        b"if not errorlevel 1 echo done > C:\\RC.TXT", b"c:"]) + b"\r\n")
    conf = scratch / "dosbox.conf"
    conf.write_text("[sdl]\noutput=surface\n[cpu]\ncycles=max\n[autoexec]\n"
                    f'mount c "{drive_c}"\nimgmount a "{disk}" -t floppy\n')
    env_dosbox = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                      HOME=str(scratch))
    dosbox = subprocess.Popen(["dosbox", "-conf", str(conf), "-c", "c:", "-c", "call RUN.BAT",
                               "-c", "exit"], env=env_dosbox, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        dosbox.wait(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(dosbox.pid, signal.SIGKILL)
        dosbox.wait()
        fail(what, "DOSBox did not finish within 120 s")
    results = {name: (drive_c / name).read_bytes() if (drive_c / name).exists() else None
               for name in ("OUT.TXT", "RC.TXT")}
    if results != {"OUT.TXT": b"DEMO.WS\r\n", "RC.TXT": b"done\r\n"}:
        fail(what, f"QUIB DEMO.WS on A: under DOSBox: {results}")
    converted = run(["mtype", "-i", str(disk), "::/DEMO.WS"], env=env).stdout
    if converted != strip(document):
        fail(what, "A:DEMO.WS is not converted")
    names = run(["mdir", "-b", "-i", str(disk), "::/"], env=env).stdout.decode().split()
    if names != ["::/QUIB.COM", "::/README.TXT", "::/LICENSE.TXT", "::/DEMO.WS"]:
        fail(what, f"the diskette holds {names} after the run")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="a configured build directory")
    parser.add_argument("--second", required=True,
                        help="a build directory to configure afresh for the second release")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    second = Path(options.second).resolve()
    version = project_version(build)
    release = build / "release"
    scratch = build / "release-check"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()

    if not make_release(build):
        fail("release", "the release command failed")
        return 1
    names = {"deb": f"quib_{version}_amd64.deb", "tar": f"quib-{version}-linux-x86_64.tar.gz",
             "zip": f"quib-{version}-windows-x86_64.zip", "img": f"quib-{version}-dos.img"}
    present = sorted(p.name for p in release.iterdir())
    if present != sorted(list(names.values()) + ["SHA256SUMS"]):
        fail("release", f"{release} holds {present}")
        return 1
    check_sums(release, names.values())
    check_deb(release, release / names["deb"], version, scratch / "deb", build)
    check_tarball(release / names["tar"], version, scratch / "tar", build)
    check_zip(release / names["zip"], version, scratch / "zip", build)
    check_floppy(release / names["img"], version, scratch / "img")

    shutil.rmtree(second, ignore_errors=True)
    # Configured as the README says, with no options.
    configured = run(["cmake", "-S", str(SOURCE), "-B", str(second)])
    if configured.returncode != 0 or not make_release(second):
        fail("second release", f"failed: {configured.stderr.decode()}")
    elif (second / "release" / "SHA256SUMS").read_bytes() != \
            (release / "SHA256SUMS").read_bytes():
        for name in names.values():
            if (second / "release" / name).read_bytes() != (release / name).read_bytes():
                fail("second release", f"{name} differs from the first")
        fail("second release", "SHA256SUMS differs from the first")

    if failures:
        print(f"{len(failures)} release checks failed")
        return 1
    print("release checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

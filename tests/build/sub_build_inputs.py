#!/usr/bin/env python3
"""A build of its own (quib.exe, the fuzz targets) runs again only when one of the files its
step lists changes. Every source and header it compiled from the source tree must be among them:
one that is not is edited without the program being built again, and its suite tests the old
program. The compiler's dependency files (*.d) under the build say what it compiled."""
import argparse
import os
import sys


def dependencies(depfile):
    """The prerequisites of the make rule in `depfile`."""
    with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read().replace("\\\n", " ")
    paths = []
    for line in text.splitlines():
        _, colon, rest = line.partition(": ")
        if colon:
            paths.extend(rest.split())
    return paths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inputs", required=True, help="the step's list, one path a line")
    parser.add_argument("--build", required=True, help="the build folder of its own")
    parser.add_argument("--root", required=True, help="the top of the source tree")
    args = parser.parse_args()

    root = os.path.realpath(args.root) + os.sep
    build = os.path.realpath(args.build) + os.sep
    with open(args.inputs, encoding="utf-8") as f:
        inputs = {os.path.realpath(line) for line in f.read().splitlines() if line}

    depfiles = [os.path.join(folder, name) for folder, _, names in os.walk(args.build)
                for name in names if name.endswith(".d")]
    if not depfiles:
        print(f"no dependency file under {args.build}: the build has not run")
        return 1
    compiled = set()
    for depfile in depfiles:
        for path in dependencies(depfile):
            real = os.path.realpath(os.path.join(args.build, path))
            if real.startswith(root) and not real.startswith(build):
                compiled.add(real)
    missing = sorted(compiled - inputs)
    for path in missing:
        print(f"compiled but not an input of the step: {os.path.relpath(path, root)}")
    print(f"{len(compiled)} files compiled from the source tree, {len(missing)} not listed")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

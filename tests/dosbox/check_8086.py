#!/usr/bin/env python3
"""The start-up code that runs before the processor test, and the path that reports an old
processor, must be 8086 code: on an 8086 or 286 any later instruction would crash instead of
printing the message. Disassembles the start-up object and refuses every instruction that the
80186, 286 or 386 added (or a near conditional jump, which the assembler makes 386 code when a
target is out of reach of a short one)."""

import re
import subprocess
import sys

# First bytes of instructions and prefixes unknown to the 8086.
LATER_OPCODES = {0x0F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,
                 0x6C, 0x6D, 0x6E, 0x6F, 0xC0, 0xC1, 0xC8, 0xC9}
# Labelled stretches run on any processor: [start label, end label).
STRETCHES = [("_start", "processor_ok"), ("old_processor", "processor_message")]


def main():
    objdump, start_object = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-d", "-M", "i8086", "--section=.start", start_object],
                          check=True, capture_output=True, text=True).stdout
    labels, instructions = {}, []
    for line in text.splitlines():
        label = re.match(r"^([0-9a-f]+) <(\w+)>:", line)
        if label:
            labels[label.group(2)] = int(label.group(1), 16)
            continue
        code = re.match(r"^\s+([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if code:
            instructions.append((int(code.group(1), 16), bytes.fromhex(code.group(2)),
                                 code.group(3)))
    failures = []
    for first, last in STRETCHES:
        if first not in labels or last not in labels:
            failures.append(f"label {first} or {last} not found in the start-up")
            continue
        for address, code, text in instructions:
            if labels[first] <= address < labels[last] and code[0] in LATER_OPCODES:
                failures.append(f"{address:04x}: {text} is not 8086 code")
    for failure in failures:
        print(failure)
    if not failures:
        print("the start-up is 8086 code up to the processor test and on the refusal path")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

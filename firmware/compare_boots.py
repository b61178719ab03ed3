#!/usr/bin/python3
"""Runs the boot-trace driver of the 64-bit and of the 32-bit host build and compares the files.

Usage: compare_boots.py BOOT_TRACES_64 BOOT_TRACES_32 WORK_DIRECTORY
Each driver writes one file per boot (outcome, access trace, records). The two builds must write
the same set of files with identical contents; the first difference of each boot is shown.
"""

import os
import shutil
import subprocess
import sys


def run(program, directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    subprocess.run([program, directory], check=True)
    return {name: open(os.path.join(directory, name)).read().splitlines()
            for name in sorted(os.listdir(directory))}


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program64, program32, work = sys.argv[1:]
    boots64 = run(program64, os.path.join(work, "host64"))
    boots32 = run(program32, os.path.join(work, "host32"))
    problems = []
    if not boots64:
        problems.append("the 64-bit build wrote no boots")
    if sorted(boots64) != sorted(boots32):
        problems.append(f"different boots: 64-bit {sorted(boots64)}, 32-bit {sorted(boots32)}")
    for name in sorted(set(boots64) & set(boots32)):
        a, b = boots64[name], boots32[name]
        if not any(line and not line.startswith("#") for line in a):
            problems.append(f"{name}: the boot made no accesses, nothing to compare")
        if a == b:
            print(f"{name}: identical ({len(a)} lines: {a[0] if a else ''})")
            continue
        for i in range(max(len(a), len(b))):
            line64 = a[i] if i < len(a) else "<end of trace>"
            line32 = b[i] if i < len(b) else "<end of trace>"
            if line64 != line32:
                problems.append(f"{name}: first difference at line {i + 1}:\n"
                                f"    64-bit: {line64}\n    32-bit: {line32}")
                break
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        print(f"32-bit and 64-bit host builds differ (files in {work})")
        return 1
    print(f"32-bit and 64-bit host builds traced {len(boots64)} boots identically")
    return 0


if __name__ == "__main__":
    sys.exit(main())

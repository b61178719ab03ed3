#!/usr/bin/python3
"""Boots the flat image on the firmware engine and prints what each kind of boot measured
(instructions executed, deepest stack) beside the static checker's worst case.

Usage: measured_stack.py MEMINIT FWCHECK_COMMAND...
The checker runs first (its report is printed as it is); each boot is `meminit run --engine
firmware --json`; fails when a boot goes deeper than the checker's bound.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Each row: the kind of boot, and the `meminit run` options after a cold boot saved its state.
BOOTS = [
    ("cold boot, built-in board", [], False),
    ("cold boot, 800 MT/s bus", ["--set", "MC+0xC00=0x2"], False),
    ("resume", ["--boot-mode", "1"], True),
    ("warm start", ["--set", "MC+0xF14=0x103"], True),
    ("interrupted earlier run: full reset", ["--set", "D31F0+0xA2=0x80"], False),
]


def main():
    meminit, checker = sys.argv[1], sys.argv[2:]
    report = subprocess.run(checker, capture_output=True, text=True)
    sys.stdout.write(report.stdout)
    bound = re.search(r"worst-case stack (\d+) of", report.stdout)
    if report.returncode != 0 or bound is None:
        print("measured_stack: the checker gave no worst-case figure", file=sys.stderr)
        return 1
    bound = int(bound.group(1))
    deepest = 0
    print("measured on the firmware engine (meminit run --engine firmware):")
    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "state")
        subprocess.run([meminit, "run", "--state", state, "--json", os.devnull], check=True,
                       stdout=subprocess.DEVNULL)
        for kind, options, chained in BOOTS:
            args = [meminit, "run", "--engine", "firmware", "--json", "-"] + options
            if chained:
                copy = os.path.join(work, "chained")
                with open(state, "rb") as src, open(copy, "wb") as dst:
                    dst.write(src.read())
                args += ["--state", copy]
            run = subprocess.run(args, capture_output=True, text=True)
            if not run.stdout.startswith("{"):
                print(f"  {kind}: {run.stderr.strip() or 'no JSON'}")
                continue
            j = json.loads(run.stdout)
            deepest = max(deepest, j["stack_bytes"])
            print(f"  {j['stack_bytes']:5d} bytes of stack  {j['instructions']:7d} instructions  "
                  f"{j['accesses']:6d} accesses  {kind} ({j['outcome']})")
    print(f"measured deepest stack {deepest} bytes; the checker's worst case {bound} bytes")
    if deepest > bound:
        print("measured_stack: a boot went deeper than the checker's worst case", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

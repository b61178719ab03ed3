#!/usr/bin/env python3
"""Writes examples.js: the shipped example SPD dumps, for the page's slots and its example links.

The dumps are inside the script (a page opened from a file can read nothing beside it), as
window.MEMINIT_EXAMPLES {file name: text}, and window.MEMINIT_EXAMPLE_SETS lists the example
sets the page links to, each as the file of slots 0 to 3 (null for an empty slot).

usage: examples.py OUTPUT DUMP...
"""
import json
import os
import sys

SODIMM = "ddr2-sodimm-2gb-667-dualrank-x8-samsung-m470t5663qz3-ce6.hex"
UDIMM = "ddr2-udimm-1gb-800-dualrank-x8-kingston-99u5316-028.hex"
RDIMM = "ddr2-rdimm-1gb-400-singlerank-x4-ecc-micron-mt18htf12872y-40ea2.hex"
DDR3 = "ddr3-sodimm-2gb-1066-dualrank-x8-hynix-hmt125s6tfr8c-g7.hex"

SETS = [
    ("A DDR2 SO-DIMM (boots)", [SODIMM]),
    ("Two SO-DIMMs, one per channel (boots)", [SODIMM, None, SODIMM]),
    ("A SO-DIMM beside an unbuffered DIMM (refused: what would work)", [SODIMM, UDIMM]),
    ("A registered x4 DIMM (refused)", [RDIMM]),
    ("A DDR3 SO-DIMM (refused)", [DDR3]),
]


def main():
    output, dumps = sys.argv[1], sys.argv[2:]
    examples = {}
    for path in dumps:
        with open(path, encoding="ascii") as f:
            examples[os.path.basename(path)] = f.read()
    for label, slots in SETS:
        for name in slots:
            if name is not None and name not in examples:
                sys.exit(f"examples.py: the set '{label}' names {name}, which is not among the dumps")
    sets = [{"label": label, "slots": slots} for label, slots in SETS]
    text = ("// Written by web/examples.py at build time: the example dumps and sets.\n"
            f"window.MEMINIT_EXAMPLES = {json.dumps(examples, indent=1, sort_keys=True)};\n"
            f"window.MEMINIT_EXAMPLE_SETS = {json.dumps(sets, indent=1)};\n")
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()

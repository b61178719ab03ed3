#!/usr/bin/env python3
"""Each folder of src/ and tools/ is one floor: its files include only files of their own folder
and of the floors below. An include that runs sideways to another folder of the same floor, or
up, fails the check, naming the file and the include.

Usage: check_include_floors.py REPO_ROOT
"""
import pathlib
import re
import sys

# Ground first. Folders on one floor may not include each other.
FLOORS = {
    "src": [["platform"], ["core"], ["spd", "dram", "calibration"], ["controller"], ["boot"]],
    "tools": [
        ["base"],
        ["formats"],
        ["decode"],
        ["sweep_grid"],
        ["report"],
        ["cli"],
        ["run", "spd", "inspect", "sweep", "trace", "check_resets", "web"],
    ],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    for top, floors in FLOORS.items():
        level = {folder: i for i, group in enumerate(floors) for folder in group}
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root / top)
            if len(rel.parts) < 2:
                continue  # a file at the top (meminit_main.cpp) stands above every floor
            own = rel.parts[0]
            if own not in level:
                faults.append(f"{top}/{rel}: folder {own}/ has no floor in this check")
                continue
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                parts = target.split("/")
                if top == "tools":
                    if parts[0] != "tools" or len(parts) < 3:
                        continue
                    other = parts[1]
                else:
                    if len(parts) < 2 or parts[0] not in level:
                        continue
                    other = parts[0]
                if other == own or other not in level:
                    continue
                if level[other] >= level[own]:
                    way = "sideways" if level[other] == level[own] else "up"
                    faults.append(f"{top}/{rel}: includes {target}, {way} from {own}/")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} includes against the floors")
    return 1 if faults else 0


sys.exit(main())

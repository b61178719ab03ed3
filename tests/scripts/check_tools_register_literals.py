#!/usr/bin/env python3
"""The tools reach a catalogued register only through the register catalogue
(src/platform/register_catalogue.h, read with tools/decode/catalogue_lookup.h): a register read,
peek or address in tools/ that spells a catalogued register's offset as a number (`regs.Hb(0xB0,
2)`, `board.PeekMc(0xC00, 1)`, `HB(0xE3)`) fails the check, naming the file, the line and the
register. Comments and strings (the notes that name registers) are not code and are skipped.

Usage: check_tools_register_literals.py REPO_ROOT
"""
import pathlib
import re
import sys

CHANNEL_STRIDE = 0x400
# R(space, offset, width, channels, kind, reset, kept, name)
REGISTER = re.compile(
    r'^\s*R\((\w+),\s*(0x[0-9A-Fa-f]+),\s*(\d+),\s*(\w+),\s*\w+,\s*[^,]+,\s*[^,]+,\s*"([^"]*)"\)',
    re.M)
# A register image's or the board's reader, or an address macro, with a numeric offset first.
ACCESS = [
    (re.compile(r'\.Mc\(\s*(0x[0-9A-Fa-f]+|\d+)'), "MC"),
    (re.compile(r'\bPeekMc\(\s*(0x[0-9A-Fa-f]+|\d+)'), "MC"),
    (re.compile(r'\bMC\(\s*(0x[0-9A-Fa-f]+|\d+)'), "MC"),
    (re.compile(r'\bMCch\(\s*[^,()]+,\s*(0x[0-9A-Fa-f]+|\d+)'), "MC"),
    (re.compile(r'\.Hb\(\s*(0x[0-9A-Fa-f]+|\d+)'), "HB"),
    (re.compile(r'\bHB\(\s*(0x[0-9A-Fa-f]+|\d+)'), "HB"),
    (re.compile(r'\.D31f0\(\s*(0x[0-9A-Fa-f]+|\d+)'), "D0"),
    (re.compile(r'\bD31F0\(\s*(0x[0-9A-Fa-f]+|\d+)'), "D0"),
]
# Comments, then string and character literals, blanked keeping the line numbers.
COMMENT_OR_TEXT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def catalogued(root):
    text = (root / "src/platform/register_catalogue.h").read_text()
    starts, spans = {}, {}
    for space, offset, width, channels, name in REGISTER.findall(text):
        first = int(offset, 16)
        copies = [first, first + CHANNEL_STRIDE] if channels == "CH" else [first]
        for start in copies:
            starts[(space, start)] = name
            for byte in range(start, start + int(width)):
                spans.setdefault((space, byte), name)
    # A byte where a register starts is that register's, though a wider one may hold it too.
    spans.update(starts)
    return spans


def code_only(source):
    return COMMENT_OR_TEXT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), source)


def main():
    root = pathlib.Path(sys.argv[1])
    spans = catalogued(root)
    if len(spans) < 100:
        print(f"only {len(spans)} catalogued register bytes read: the catalogue's form changed")
        return 1
    faults = []
    for path in sorted((root / "tools").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        code = code_only(path.read_text(errors="replace"))
        for pattern, space in ACCESS:
            for m in pattern.finditer(code):
                offset = int(m.group(1), 0)
                name = spans.get((space, offset))
                if name is None:
                    continue
                line = code.count("\n", 0, m.start()) + 1
                faults.append(f"{path.relative_to(root)}:{line}: {m.group(0).strip()} spells "
                              f"{space}+0x{offset:02X} ({name}); read it through the catalogue")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} catalogued registers spelt as numbers in tools/")
    return 1 if faults else 0


sys.exit(main())

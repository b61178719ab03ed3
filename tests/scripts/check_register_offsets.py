#!/usr/bin/env python3
"""The register catalogue (src/platform/register_catalogue.h) is the one place a catalogued
register's offset is written: the module reaches its registers through the handles bound to the
catalogue by name, the tools through their lookup of it (tools/decode/catalogue_lookup.h). This
check fails, naming the file, the line and the register, when code in src/ or tools/ outside the
catalogue and that lookup
  - forms a register address or field from a number, with the notation the catalogue is written
    in (MC(...), MCch(...), HB(...), D31F0(...), D31F3(...), PciConfig(...)) or its by-offset
    look-ups (McField, FieldOf, RegisterOf, AddressOf);
  - writes a controller register's offset as a three-digit literal (0x248, or 0x648 for
    channel 1's copy);
  - writes a catalogued register's full address (0xFED14248, 0xE00000A2);
  - in tools/, reads a register dump or the board at a catalogued register's offset written as a
    number (regs.Hb(0xB0, 2), regs.Mc(0x262, 1), board.PeekMc(0xC00, 1)).
Comments and string literals are not code (a handle names its register by the catalogue's name).

Usage: check_register_offsets.py REPO_ROOT
       check_register_offsets.py --self-test REPO_ROOT   (plants each kind of fault and checks
                                                        that it is found, and that fine code
                                                        is not flagged)
"""
import pathlib
import re
import sys

CATALOGUE = "src/platform/register_catalogue.h"
# Where the notation and the look-ups are defined, and the windows (the status byte's among them).
NOTATION_HOMES = {
    CATALOGUE, "src/platform/registers.h", "tools/decode/catalogue_lookup.h",
    "tools/decode/catalogue_lookup.cpp"
}
SCANNED = ("src", "tools")
WINDOWS = "src/platform/registers.h"

MC_BASE = 0xFED14000
CHANNEL_STRIDE = 0x400
STATUS_BYTE = 0xFED40000
PCI_BASE = 0xE0000000
SPACE_BASES = {
    "MC": MC_BASE,
    "HB": PCI_BASE,
    "D0": PCI_BASE + (31 << 15),
    "D3": PCI_BASE + (31 << 15) + (3 << 12),
    "ST": STATUS_BYTE,
}
ROW = re.compile(r'^\s*R\((\w+), (0x[0-9A-Fa-f]+), (\d), (CH|ONE), \w, [^,]+, [^,]+, "([^"]+)"\)',
                 re.M)
# The tools' readers of a register image (regs.Mc(offset, width)) and of the board, by space.
READER = re.compile(r"(?:\.(Mc|Hb|D31f0)|\b(PeekMc))\(\s*(0[xX][0-9A-Fa-f]+|\d+)")
READER_SPACE = {"Mc": "MC", "PeekMc": "MC", "Hb": "HB", "D31f0": "D0"}
NOTATION = re.compile(r"\b(MC|MCch|HB|D31F0|D31F3|PciConfig|McField|FieldOf|RegisterOf|AddressOf)\s*\(")
HEX = re.compile(r"\b0[xX]([0-9A-Fa-f']+)[uUlL]*\b")


def catalogue(root):
    text = (root / CATALOGUE).read_text()
    rows = ROW.findall(text)
    if not rows:
        raise SystemExit(f"{CATALOGUE}: no register rows found")
    offsets = {}  # three-digit controller offsets
    addresses = {}  # full addresses
    starts = {}  # (space, offset) of each copy
    for space, offset, _width, channels, name in rows:
        value = int(offset, 16)
        copies = [(value, name)]
        if channels == "CH":
            copies.append((value + CHANNEL_STRIDE, f"{name}, channel 1"))
        for at, label in copies:
            starts[(space, at)] = label
            if space == "MC":
                offsets[at] = f"MC+0x{at:03X} {label}"
            if space in SPACE_BASES:
                addresses[SPACE_BASES[space] + at] = f"{space}+0x{at:X} {label}"
    return offsets, addresses, starts


def code_only(text):
    """The text with comments and string and character literals blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def faults_in(rel, text, offsets, addresses, starts):
    faults = []
    for number, line in enumerate(code_only(text).split("\n"), 1):
        for m in READER.finditer(line):
            space = READER_SPACE[m.group(1) or m.group(2)]
            offset = int(m.group(3), 0)
            if (space, offset) in starts:
                faults.append(f"{rel}:{number}: {m.group(0)} reads {space}+0x{offset:X} "
                              f"{starts[(space, offset)]} by its offset; read it through "
                              "tools/decode/catalogue_lookup.h")
        if rel not in NOTATION_HOMES:
            instead = ("the catalogue lookup (tools/decode/catalogue_lookup.h)"
                       if rel.startswith("tools/") else
                       "a register handle (platform/register_handles.h)")
            for m in NOTATION.finditer(line):
                faults.append(f"{rel}:{number}: {m.group(1)}(...) outside the catalogue; use "
                              f"{instead}")
        for m in HEX.finditer(line):
            digits = m.group(1).replace("'", "")
            value = int(digits, 16)
            if len(digits) == 3 and value in offsets:
                faults.append(f"{rel}:{number}: 0x{digits} is the offset of {offsets[value]}")
            elif len(digits) == 8 and value in addresses and rel != WINDOWS:
                faults.append(f"{rel}:{number}: 0x{digits} is the address of {addresses[value]}")
    return faults


# Lines the check must flag, and lines it must let through, for --self-test.
PLANTED = [
    "  Write32(MCch(ch, kOffset), value);",
    "  Modify8(MC(reg), 0, 1);",
    "  const uint8_t revision = Read8(HB(kRevision));",
    "  Modify8(D31F0(kStatus), 0, 0x80);",
    "  constexpr BitField kTrcd = McField(kTimings, \"tRCD\");",
    "  constexpr uint32_t kPhaseDelay = 0x190;",
    "  Discard32(kMcBase + 0x648);  // channel 1's copy",
    "  const uint16_t offsets[] = {0x55c, 0x56C};",
    "  Read8(0xFED145FF);",
    "  Read8(0xE00F80A2u);",
    "  v.topOfLowMb = regs.Hb(0xB0, 2) >> 4;",
    "  const uint32_t present = regs.Mc(0x662, 1);",
    "  const uint8_t cap = regs.D31f0(0x08, 1);",
    "  d.busIndex = board->PeekMc(0xC00, 1) & 7;",
]
FINE = [
    "  Write32(reg::kRefreshAndActivateTimings.Of(ch), value);  // MC+0x252, MCch(ch, 0x252)",
    "  inline constexpr ChReg16 kDramSetup241{\"DRAM setup 0x241\"};",
    "  Modify16(reg::kDramControl.Of(ch).Low16(), Bits(9, 1), 0x0190);",
    "  Modify16(reg::kReceiveEnableSetup538.Of(ch), 0x0FFF, 0x924);",
    "  /* Read8(MC(0x5FF)) */ Write32(reg::kControllerWindow, kMcBase | 1);",
    "  const uint32_t sampleAddress = 0x20000000;",
    "  v.topOfLowMb = Read(regs, kTopOfLow);  // was regs.Hb(0xB0, 2) >> 4",
    "  const uint32_t byte = regs.Mc(offset, 1);",
]


def self_test(root):
    tables = catalogue(root)
    wrong = []
    for line in PLANTED:
        if not faults_in("src/dram/planted.cpp", line, *tables):
            wrong.append(f"not found: {line.strip()}")
    for line in FINE:
        for fault in faults_in("src/dram/planted.cpp", line, *tables):
            wrong.append(f"flagged in fine code: {fault}")
    for w in wrong:
        print(w)
    print(f"{len(PLANTED)} planted faults, {len(FINE)} fine lines: {len(wrong)} wrong")
    return 1 if wrong else 0


def main():
    if sys.argv[1] == "--self-test":
        return self_test(pathlib.Path(sys.argv[2]))
    root = pathlib.Path(sys.argv[1])
    tables = catalogue(root)
    faults = []
    for top in SCANNED:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root).as_posix()
            if rel == CATALOGUE:
                continue
            faults += faults_in(rel, path.read_text(errors="replace"), *tables)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} register offsets written outside the catalogue")
    return 1 if faults else 0


sys.exit(main())

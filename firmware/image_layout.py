#!/usr/bin/python3
"""Writes the layout file of the firmware image: what a host needs to boot it and read its records.

Usage: image_layout.py --image-elf IMAGE.elf --image IMAGE.bin --debug-image DEBUG.bin
                       --debug-elf DEBUG.elf --nm NM --dwarfdump DWARFDUMP --out LAYOUT

The image's entry point keeps the SPD image block and the configuration record in its own stack
frame. Their places in that frame come from the debug information of a twin of the image built
with -g. Debug information must not change the code, and this script makes sure of it: the twin's
flat image must equal the shipped one byte for byte, or no layout is written.

The layout file has one `key value...` line per item:
  base             the image's load address (the flash address it runs at)
  size             bytes of the flat image
  entry            address of MemoryInitEntry
  body             the first address after the entry's prologue: from there on the records lie
                   at fixed offsets from a register (the frame may be realigned, so the offsets
                   hold from the register's value there, not from the caller's stack pointer)
  spd_block REG N  the SPD image block lies at REG + N (REG esp or ebp) from `body` on
  config REG N     the same for the configuration record
  spd_block_bytes  size of the SPD image block; config_bytes the same for the configuration
"""

import argparse
import re
import subprocess
import sys


def fail(message):
    print(f"image_layout: {message}", file=sys.stderr)
    sys.exit(1)


def symbol_address(nm, elf, name):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == name:
            return int(fields[0], 16)
    fail(f"{elf}: no symbol {name}")


REGISTERS = {"reg4 ESP": "esp", "reg5 EBP": "ebp", "breg4 ESP": "esp", "breg5 EBP": "ebp"}


def entry_die(dwarfdump, elf):
    text = subprocess.run([dwarfdump, "--name=MemoryInitEntry", "-c", elf], check=True,
                          capture_output=True, text=True).stdout
    if not re.search(r'DW_AT_name\s*\("MemoryInitEntry"\)', text):
        fail(f"{elf}: no debug information for MemoryInitEntry")
    return text


def record_places(text):
    """Where the entry point's own variables lie: name -> (register, offset)."""
    frame = re.search(r"DW_AT_frame_base\s*\(DW_OP_(reg\d \w+)\)", text)
    places = {}
    for block in re.split(r"\n(?=\s*0x[0-9a-f]+:\s+DW_TAG_)", text):
        name = re.search(r'DW_AT_name\s*\("(\w+)"\)', block)
        fbreg = re.search(r"DW_AT_location\s*\(DW_OP_fbreg ([+-]\d+)\)", block)
        breg = re.search(r"DW_AT_location\s*\(DW_OP_(breg\d \w+)([+-]\d+)\)", block)
        # The entry point's own arguments and variables come before anything inlined into it.
        if not name or name.group(1) in places:
            continue
        if fbreg and frame and frame.group(1) in REGISTERS:
            places[name.group(1)] = (REGISTERS[frame.group(1)], int(fbreg.group(1)))
        elif breg and breg.group(1) in REGISTERS:
            places[name.group(1)] = (REGISTERS[breg.group(1)], int(breg.group(2)))
    for needed in ("spdBlock", "config"):
        if needed not in places:
            fail(f"MemoryInitEntry's {needed} has no fixed place in its frame")
    return places


def prologue_end(dwarfdump, elf, low, high):
    """The first address of the entry point the line table marks as the end of its prologue."""
    text = subprocess.run([dwarfdump, "--debug-line", elf], check=True, capture_output=True,
                          text=True).stdout
    ends = [int(m.group(1), 16) for m in re.finditer(r"^(0x[0-9a-f]+)\s.*prologue_end", text, re.M)]
    inside = [a for a in ends if low <= a < high]
    if not inside:
        fail("the line table marks no end of MemoryInitEntry's prologue")
    return min(inside)


def type_size(dwarfdump, obj, name):
    text = subprocess.run([dwarfdump, f"--name={name}", obj], check=True, capture_output=True,
                          text=True).stdout
    for attrs_block in re.split(r"\n(?=0x[0-9a-f]+:)", text):
        if "DW_TAG_structure_type" in attrs_block and f'("{name}")' in attrs_block:
            size = re.search(r"DW_AT_byte_size\s*\((0x[0-9a-f]+)\)", attrs_block)
            if size:
                return int(size.group(1), 16)
    fail(f"{obj}: no size for {name}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--image-elf", "--image", "--debug-image", "--debug-elf", "--nm",
                   "--dwarfdump", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    image = open(args.image, "rb").read()
    if open(args.debug_image, "rb").read() != image:
        fail(f"{args.debug_image} differs from {args.image}: debug information changed the code, "
             "so its frame layout cannot be trusted")
    # The linker script puts the entry point at the image's base address.
    entry = symbol_address(args.nm, args.image_elf, "MemoryInitEntry")
    base = entry
    text = entry_die(args.dwarfdump, args.debug_elf)
    low = re.search(r"DW_AT_low_pc\s*\((0x[0-9a-f]+)\)", text)
    high = re.search(r"DW_AT_high_pc\s*\((0x[0-9a-f]+)\)", text)
    if not low or not high or int(low.group(1), 16) != entry:
        fail("the debug twin's MemoryInitEntry is not where the image has it")
    body = prologue_end(args.dwarfdump, args.debug_elf, entry, int(high.group(1), 16))
    places = record_places(text)
    layout = [
        ("base", f"{base:#x}"),
        ("size", str(len(image))),
        ("entry", f"{entry:#x}"),
        ("body", f"{body:#x}"),
        ("spd_block", f"{places['spdBlock'][0]} {places['spdBlock'][1]}"),
        ("config", f"{places['config'][0]} {places['config'][1]}"),
        ("spd_block_bytes", str(type_size(args.dwarfdump, args.debug_elf, "SpdImageBlock"))),
        ("config_bytes", str(type_size(args.dwarfdump, args.debug_elf, "DramConfig"))),
    ]
    with open(args.out, "w") as out:
        out.write("# meminit firmware image layout, written by image_layout.py\n")
        for key, value in layout:
            out.write(f"{key} {value}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Writes the layout file of the firmware image: what a host needs to boot it and read its records.

Usage: image_layout.py --image-elf IMAGE.elf --image IMAGE.bin --debug-image DEBUG.bin
                       --debug-object DEBUG.o --nm NM --dwarfdump DWARFDUMP --out LAYOUT

The image's entry point keeps the SPD image block and the configuration record in its own stack
frame. Their places in that frame come from the debug information of a twin of the image built
with -g. Debug information must not change the code, and this script makes sure of it: the twin's
flat image must equal the shipped one byte for byte, or no layout is written.

The layout file has one `key value` pair per line:
  base             the image's load address (the flash address it runs at)
  size             bytes of the flat image
  entry            address of MemoryInitEntry
  spd_block        offset of the SPD image block from the stack slot of the entry's first
                   argument (the parameter record's pointer)
  config           the same for the configuration record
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


def frame_offsets(dwarfdump, obj):
    """Frame-base offsets of the entry point's arguments and records (DW_OP_fbreg)."""
    text = subprocess.run([dwarfdump, "--name=MemoryInitEntry", "-c", obj], check=True,
                          capture_output=True, text=True).stdout
    if not re.search(r'DW_AT_name\s*\("MemoryInitEntry"\)', text):
        fail(f"{obj}: no debug information for MemoryInitEntry")
    base = re.search(r"DW_AT_frame_base\s*\(([^)]*)\)", text)
    if base is None or base.group(1) != "DW_OP_reg4 ESP":
        fail("MemoryInitEntry's frame is not addressed from ESP")
    offsets = {}
    for block in re.split(r"\n(?=\s*0x[0-9a-f]+:\s+DW_TAG_)", text):
        name = re.search(r'DW_AT_name\s*\("(\w+)"\)', block)
        where = re.search(r"DW_AT_location\s*\(DW_OP_fbreg ([+-]\d+)\)", block)
        # The entry point's own arguments and variables come before anything inlined into it.
        if name and where:
            offsets.setdefault(name.group(1), int(where.group(1)))
    for needed in ("params", "spdBlock", "config"):
        if needed not in offsets:
            fail(f"MemoryInitEntry's {needed} has no fixed place in its frame")
    return offsets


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
    for option in ("--image-elf", "--image", "--debug-image", "--debug-object", "--nm",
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
    offsets = frame_offsets(args.dwarfdump, args.debug_object)
    layout = [
        ("base", f"{base:#x}"),
        ("size", str(len(image))),
        ("entry", f"{entry:#x}"),
        ("spd_block", str(offsets["spdBlock"] - offsets["params"])),
        ("config", str(offsets["config"] - offsets["params"])),
        ("spd_block_bytes", str(type_size(args.dwarfdump, args.debug_object, "SpdImageBlock"))),
        ("config_bytes", str(type_size(args.dwarfdump, args.debug_object, "DramConfig"))),
    ]
    with open(args.out, "w") as out:
        out.write("# meminit firmware image layout, written by image_layout.py\n")
        for key, value in layout:
            out.write(f"{key} {value}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

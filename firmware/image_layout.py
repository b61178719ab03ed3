#!/usr/bin/python3
"""Writes the layout file of the firmware image: what a host needs to boot it and read its records.

Usage: image_layout.py --image-elf IMAGE.elf --image IMAGE.bin --debug-image DEBUG.bin
                       --debug-elf DEBUG.elf --nm NM --dwarfdump DWARFDUMP --out LAYOUT

The image's entry point keeps the configuration record in its own stack frame for the whole
boot; the SPD image block lives in the frame of the discovery stage, which the entry calls once
on the cold path and whose stack the later steps reuse. Their places in those frames, and where
the stage's call returns, come from the debug information the code was generated with, which the
shipped image does not carry: DEBUG.elf is the same object linked with it. Its flat image must
equal the shipped one byte for byte, or no layout is written.

The layout file has one `key value...` line per item:
  base              the image's load address (the flash address it runs at)
  size              bytes of the flat image
  entry             address of MemoryInitEntry
  body              the first address after the entry's prologue: from there on the configuration
                    record lies at a fixed offset from a register (the frame may be realigned, so
                    the offset holds from the register's value there, not from the caller's stack
                    pointer)
  config REG N      the configuration record lies at REG + N (REG esp or ebp) from `body` on
  spd_stage_body    the first address after the discovery stage's prologue
  spd_block REG N   the SPD image block lies at REG + N from `spd_stage_body` on, until the stage
                    returns
  spd_stage_return  where the entry goes on after the stage's one call returns: the block's bytes
                    are final there, and the next call reuses their stack
  spd_block_bytes   size of the SPD image block; config_bytes the same for the configuration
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


# The discovery stage: the function whose frame holds the SPD image block.
SPD_STAGE = "DiscoveryStage"


def function_die(dwarfdump, elf, name):
    """The debug information of the function `name` and its children, and the DIE's offset."""
    text = subprocess.run([dwarfdump, f"--name={name}", "-c", elf], check=True,
                          capture_output=True, text=True).stdout
    die = re.search(r'^(0x[0-9a-f]+):\s+DW_TAG_subprogram\n(?:\s+DW_AT_.*\n)*?\s+DW_AT_name\s*\("'
                    + name + r'"\)', text, re.M)
    if not die or "DW_AT_low_pc" not in die.group(0):
        fail(f"{elf}: no debug information for the code of {name}")
    if len(re.findall(r'DW_AT_name\s*\("' + name + r'"\)\n(?:\s+DW_AT_.*\n)*', text)) != 1:
        fail(f"{elf}: more than one {name}")
    return text[die.start():], int(die.group(1), 16)


def code_range(text):
    low = re.search(r"DW_AT_low_pc\s*\((0x[0-9a-f]+)\)", text)
    high = re.search(r"DW_AT_high_pc\s*\((0x[0-9a-f]+)\)", text)
    if not low or not high:
        fail("a function's code range is missing from the debug information")
    return int(low.group(1), 16), int(high.group(1), 16)


def return_address(dwarfdump, elf, callee):
    """Where the only call of the function whose DIE is at `callee` returns to."""
    text = subprocess.run([dwarfdump, "--debug-info", elf], check=True, capture_output=True,
                          text=True).stdout
    sites = re.findall(r"DW_TAG_call_site\n\s+DW_AT_call_origin\s*\((0x[0-9a-f]+)\)\n"
                       r"\s+DW_AT_call_return_pc\s*\((0x[0-9a-f]+)\)", text)
    returns = [int(pc, 16) for origin, pc in sites if int(origin, 16) == callee]
    if len(returns) != 1:
        fail(f"{elf}: {SPD_STAGE} has {len(returns)} call sites, not one")
    return returns[0]


def record_places(text, needed):
    """Where a function's own variables lie: name -> (register, offset)."""
    frame = re.search(r"DW_AT_frame_base\s*\(DW_OP_(reg\d \w+)\)", text)
    places = {}
    for block in re.split(r"\n(?=\s*0x[0-9a-f]+:\s+DW_TAG_)", text):
        name = re.search(r'DW_AT_name\s*\("(\w+)"\)', block)
        fbreg = re.search(r"DW_AT_location\s*\(DW_OP_fbreg ([+-]\d+)\)", block)
        breg = re.search(r"DW_AT_location\s*\(DW_OP_(breg\d \w+)([+-]\d+)\)", block)
        # The function's own arguments and variables come before anything inlined into it.
        if not name or name.group(1) in places:
            continue
        if fbreg and frame and frame.group(1) in REGISTERS:
            places[name.group(1)] = (REGISTERS[frame.group(1)], int(fbreg.group(1)))
        elif breg and breg.group(1) in REGISTERS:
            places[name.group(1)] = (REGISTERS[breg.group(1)], int(breg.group(2)))
    if needed not in places:
        fail(f"{needed} has no fixed place in its function's frame")
    return places[needed]


def prologue_end(lines, name, low, high):
    """The first address of a function the line table marks as the end of its prologue."""
    ends = [int(m.group(1), 16) for m in re.finditer(r"^(0x[0-9a-f]+)\s.*prologue_end", lines, re.M)]
    inside = [a for a in ends if low <= a < high]
    if not inside:
        fail(f"the line table marks no end of {name}'s prologue")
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
        fail(f"{args.debug_image} differs from {args.image}: its debug information does not "
             "describe the shipped code")
    # The linker script puts the entry point at the image's base address.
    entry = symbol_address(args.nm, args.image_elf, "MemoryInitEntry")
    base = entry
    lines = subprocess.run([args.dwarfdump, "--debug-line", args.debug_elf], check=True,
                           capture_output=True, text=True).stdout
    text, _ = function_die(args.dwarfdump, args.debug_elf, "MemoryInitEntry")
    low, high = code_range(text)
    if low != entry:
        fail("the debug information's MemoryInitEntry is not where the image has it")
    body = prologue_end(lines, "MemoryInitEntry", low, high)
    config = record_places(text, "config")
    stage, stage_die = function_die(args.dwarfdump, args.debug_elf, SPD_STAGE)
    stage_low, stage_high = code_range(stage)
    stage_body = prologue_end(lines, SPD_STAGE, stage_low, stage_high)
    spd_block = record_places(stage, "spdBlock")
    stage_return = return_address(args.dwarfdump, args.debug_elf, stage_die)
    if not low <= stage_return < high:
        fail(f"{SPD_STAGE} is not called from MemoryInitEntry")
    layout = [
        ("base", f"{base:#x}"),
        ("size", str(len(image))),
        ("entry", f"{entry:#x}"),
        ("body", f"{body:#x}"),
        ("config", f"{config[0]} {config[1]}"),
        ("spd_stage_body", f"{stage_body:#x}"),
        ("spd_block", f"{spd_block[0]} {spd_block[1]}"),
        ("spd_stage_return", f"{stage_return:#x}"),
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

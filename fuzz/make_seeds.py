#!/usr/bin/python3
"""Writes the seed corpora of the boot targets from real SPD dumps (run from the project root).

A cold-boot input is: slot mask, the 48-byte parameter record, the fuzzed registers
(MC+0xC00, HB+0x08, HB+0xE3, HB+0xE9, D31F0+0x08, D31F0+0xA2, MC+0xF14 (2), MC+0xA0C (2),
MC+0xC20), HB+0xE8's second byte, a device byte, compensation codes (4), an SMBus failure byte,
the phase-sampler edge and band, then 64 SPD bytes per slot in the mask. A resume input is the
parameter record, the 16 image bytes, then the same board bytes.
"""
import glob
import os
import re


def read_hex(path):
    data = []
    for line in open(path):
        m = re.match(r"^[0-9a-fA-F]+:((?:\s+[0-9a-fA-F]{2})+)", line)
        if m:
            data += [int(x, 16) for x in m.group(1).split()]
    return bytes(data)


def board(bus=0, revision=3, top=0, masks=0, d31rev=2):
    regs = bytes([bus, revision, top, masks, d31rev, 0, 0, 0, 0, 0, 0])
    return regs + bytes([0, 0, 40, 22, 40, 22, 0, 75, 50])


def write(target, name, data):
    os.makedirs(f"fuzz/corpus/{target}", exist_ok=True)
    with open(f"fuzz/corpus/{target}/{name}", "wb") as f:
        f.write(data)


params = bytes(48)
dumps = {os.path.basename(p).split("-")[0] + "-" + os.path.basename(p).split("-")[1]: read_hex(p)
         for p in glob.glob("tests/data/spd/*.hex")}
sodimm = read_hex(glob.glob("tests/data/spd/ddr2-sodimm-*.hex")[0])[:64]
write("cold_boot", "sodimm_two_channels", bytes([0x05]) + params + board() + sodimm * 2)
write("cold_boot", "sodimm_800_bus", bytes([0x01]) + params + board(bus=2) + sodimm)
write("cold_boot", "sodimm_rev0_four_slots", bytes([0x0F]) + params + board(revision=0) + sodimm * 4)
for name, data in sorted(dumps.items()):
    write("cold_boot", "slot0_" + name, bytes([0x01]) + params + board() + data[:64])
# The image a cold boot of the built-in board leaves (meminit run --json: cmos_image).
image = bytes.fromhex("0a221111921537338600000086000000")
write("resume_boot", "default_image", params + image + board())
write("resume_boot", "default_image_rev0", params + image + board(revision=0))
write("resume_boot", "zero_image", params + bytes(16) + board())
# The firmware engine's target takes either kind: a first byte of 0 for a cold boot, 1 for a resume.
for kind, prefix in (("cold_boot", 0), ("resume_boot", 1)):
    for path in sorted(glob.glob(f"fuzz/corpus/{kind}/*")):
        with open(path, "rb") as f:
            write("firmware_boot", kind.split("_")[0] + "_" + os.path.basename(path),
                  bytes([prefix]) + f.read())

#!/usr/bin/python3
"""Checks the freestanding firmware object of the module and reports its footprint.

The module runs from flash before any memory exists: no writable data, no library to call, no
start-up code to run its constructors, a small fixed stack. This checker proves those properties
on the compiled code itself:

  writable   every writable section of the object is empty (no .data, .bss or the like)
  undefined  the only symbols the object leaves undefined are the platform primitives, and the
             only one it exports is the entry point
  startup    no constructors or destructors to run (.init_array, .ctors, ...), no exception or
             unwind tables, no RTTI or virtual tables
  footprint  code and read-only data in bytes, and the worst-case stack depth from the entry point
             along the static call graph; recursion, an indirect call, a function whose address
             is taken or a function without a fixed frame size is an error; both figures are
             checked against their budgets

The object is the output of the link-time optimised `ld.lld -r`: one section per function
(so every call to another function leaves a relocation in the caller's section). Sections,
symbols, sizes, the call graph and each function's stack depth all come from this final object,
so what is checked is the code that ships, after cross-file inlining: the depth of a function is
read from its instructions (every push, pop, frame adjustment and realignment on every path), and
held against the frame size the code generator records in `.stack_sizes` sections, taken from
the object itself or, when the shipped object no longer carries them, from `--stack-sizes`.

Usage: fwcheck.py --object FW.o --platform-header platform.h [--stack-sizes FW-WITH-RECORDS.o]
                  [--entry MemoryInitEntry] [--max-image BYTES] [--max-stack BYTES]
                  [--objdump llvm-objdump] [--check NAME ...] [--expect-failure REGEX]
Exit status 0 when every selected check passes, 1 when any fails, 2 on a usage or input error.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

# ---- A minimal reader of 32-bit little-endian ELF relocatable objects ------------------------

SHT_SYMTAB, SHT_NOBITS, SHT_REL, SHT_RELA = 2, 8, 9, 4
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
STT_FUNC, STT_SECTION, STT_FILE = 2, 3, 4
STB_LOCAL = 0
SHN_UNDEF, SHN_ABS, SHN_COMMON = 0, 0xFFF1, 0xFFF2
R_386_32, R_386_PC32, R_386_PLT32 = 1, 2, 4


class InputError(Exception):
    pass


class Section:
    def __init__(self, index, name, kind, flags, offset, size, link, info):
        self.index, self.name, self.kind, self.flags = index, name, kind, flags
        self.offset, self.size, self.link, self.info = offset, size, link, info

    @property
    def alloc(self):
        return bool(self.flags & SHF_ALLOC)

    @property
    def writable(self):
        return bool(self.flags & SHF_WRITE)

    @property
    def code(self):
        return bool(self.flags & SHF_EXECINSTR)


class Symbol:
    def __init__(self, name, value, size, kind, bind, shndx):
        self.name, self.value, self.size = name, value, size
        self.kind, self.bind, self.shndx = kind, bind, shndx


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise InputError(f"{path}: not a 32-bit little-endian ELF object")
        (e_type, e_machine) = struct.unpack_from("<HH", d, 16)
        if e_type != 1 or e_machine != 3:
            raise InputError(f"{path}: not an i386 relocatable object")
        (shoff,) = struct.unpack_from("<I", d, 32)
        (shentsize, shnum, shstrndx) = struct.unpack_from("<HHH", d, 46)
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = []
        for i, (name, kind, flags, _addr, offset, size, link, info, _al, _es) in enumerate(raw):
            self.sections.append(
                Section(i, self._str(names[4], name), kind, flags, offset, size, link, info))
        self.symbols = []
        self.relocations = {}  # section index -> [(offset, type, symbol index)]
        for s in self.sections:
            if s.kind == SHT_SYMTAB:
                strtab = self.sections[s.link].offset
                for off in range(s.offset, s.offset + s.size, 16):
                    name, value, size, info, _other, shndx = struct.unpack_from("<IIIBBH", d, off)
                    self.symbols.append(
                        Symbol(self._str(strtab, name), value, size, info & 0xF, info >> 4, shndx))
        for s in self.sections:
            if s.kind == SHT_REL:
                entries = []
                for off in range(s.offset, s.offset + s.size, 8):
                    r_offset, r_info = struct.unpack_from("<II", d, off)
                    entries.append((r_offset, r_info & 0xFF, r_info >> 8))
                self.relocations.setdefault(s.info, []).extend(entries)
            elif s.kind == SHT_RELA:
                raise InputError(f"{path}: RELA relocations are not expected on i386")

    def _str(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode()

    def implicit_addend(self, section, offset):
        return struct.unpack_from("<i", self.data, self.sections[section].offset + offset)[0]

    def byte_at(self, section, offset):
        if offset < 0:
            return None
        return self.data[self.sections[section].offset + offset]


# ---- Names ----------------------------------------------------------------------------------

def demangler(names):
    """Maps each symbol name to its readable form (llvm-cxxfilt when present)."""
    names = sorted(set(names))
    for tool in ("llvm-cxxfilt", "llvm-cxxfilt-14", "c++filt"):
        try:
            out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        except (OSError, subprocess.CalledProcessError):
            continue
        if len(out) == len(names):
            return dict(zip(names, out))
    return {n: n for n in names}


def platform_primitives(header):
    """The names declared in the extern "C" block of the platform header."""
    with open(header) as f:
        text = f.read()
    block = re.search(r'extern\s+"C"\s*\{(.*?)\n\}', text, re.S)
    if not block:
        raise InputError(f'{header}: no extern "C" block of primitives found')
    names = set(re.findall(r"\b(Platform\w+)\s*\(", block.group(1)))
    if not names:
        raise InputError(f"{header}: no Platform* primitives declared")
    return names


def classify_undefined(name):
    if re.match(r"^(mem(cpy|set|move|cmp)|str\w+|bzero|bcmp|abort|malloc|free|calloc)$", name):
        return "C library routine (a struct copy, a large zero-fill or a library call)"
    if re.match(r"^__(u?div|u?mod|mul|ashl|ashr|lshr|neg|cmp|ucmp|pop|clz|ctz|ffs)\w*[dst]i\d$",
                name) or name.startswith("__") and name.endswith(("di3", "di2", "si3", "ti3")):
        return "compiler helper routine (64-bit arithmetic such as division)"
    if re.match(r"^(__cxa_|__gxx_|_Unwind_|__dso_handle|_ZTI|_ZTV|_ZTS|_Znw|_Zna|_Zdl|_Zda|"
                r"__stack_chk|__atexit|atexit)", name):
        return "C++ runtime support (exceptions, RTTI, new/delete, guards or static destructors)"
    return "not a platform primitive"


# ---- The checks ------------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.problems = []

    def fail(self, check, message):
        if (check, message) not in self.problems:
            self.problems.append((check, message))


def check_writable(obj, names, report):
    for s in obj.sections:
        if s.alloc and s.writable and s.size > 0:
            held = [names.get(y.name, y.name) for y in obj.symbols
                    if y.shndx == s.index and y.kind != STT_SECTION and y.name]
            report.fail("writable", f"writable data: section {s.name} holds {s.size} bytes"
                        + (f" ({', '.join(held)})" if held else ""))
    for y in obj.symbols:
        if y.shndx == SHN_COMMON:
            report.fail("writable", f"writable data: common symbol {names.get(y.name, y.name)} "
                        f"({y.size} bytes)")


def references(obj, name):
    """Functions (by symbol name) whose code refers to the symbol `name`."""
    found = []
    for section, relocs in obj.relocations.items():
        if not obj.sections[section].code:
            continue
        for offset, _kind, sym in relocs:
            if obj.symbols[sym].name == name:
                found.append(function_at(obj, section, offset).name)
    return found


def function_at(elf, section, offset):
    """The function symbol whose code holds `offset` of `section`."""
    for y in elf.symbols:
        if y.kind == STT_FUNC and y.shndx == section and (
                y.value <= offset < y.value + max(y.size, 1)):
            return y
    raise InputError(f"{elf.path}: no function at {elf.sections[section].name}+{offset:#x}")


def check_undefined(obj, names, allowed, report):
    for y in obj.symbols:
        if y.shndx == SHN_UNDEF and y.name and y.name not in allowed:
            users = sorted({names.get(fn, fn) for fn in references(obj, y.name)})
            report.fail("undefined", f"undefined symbol {names.get(y.name, y.name)}: "
                        f"{classify_undefined(y.name)}"
                        + (f"; used by {', '.join(users)}" if users else ""))


STARTUP_SECTIONS = re.compile(r"^\.(init_array|fini_array|preinit_array|ctors|dtors|init|fini)"
                              r"(\.|$)")
UNWIND_SECTIONS = re.compile(r"^\.(eh_frame|eh_frame_hdr|gcc_except_table|ARM\.ex\w+)(\.|$)")


def check_startup(obj, names, report):
    for s in obj.sections:
        if STARTUP_SECTIONS.match(s.name):
            report.fail("startup", f"constructors: section {s.name} ({s.size} bytes) would need "
                        "start-up code to run it")
        elif UNWIND_SECTIONS.match(s.name):
            report.fail("startup", f"exception tables: section {s.name} ({s.size} bytes)")
    for y in obj.symbols:
        if y.shndx != SHN_UNDEF and re.match(r"^_Z(TV|TI|TS)", y.name):
            report.fail("startup", f"RTTI or virtual table: {names.get(y.name, y.name)}")


def uleb128(data, pos):
    """(value, next position) of the ULEB128 number at `pos`."""
    value, shift = 0, 0
    while True:
        if pos >= len(data):
            raise InputError("truncated ULEB128 number in .stack_sizes")
        byte = data[pos]
        value |= (byte & 0x7F) << shift
        pos, shift = pos + 1, shift + 7
        if not byte & 0x80:
            return value, pos


def read_stack_sizes(elf):
    """Function symbol name -> frame size in bytes, from the .stack_sizes sections.

    Each record is the function's address (a 32-bit word patched by a relocation against the
    function or its section, the word itself holding the addend) followed by its frame size as a
    ULEB128 number. The frame covers the saved registers, the locals and the outgoing arguments,
    not the return address the call pushed. The code generator writes no record for a function
    whose frame size is not fixed (alloca, a variable-length array).
    """
    frames = {}
    for s in elf.sections:
        if s.name != ".stack_sizes" or s.kind == SHT_NOBITS:
            continue
        relocs = {offset: (kind, sym) for offset, kind, sym in elf.relocations.get(s.index, [])}
        data = elf.data[s.offset:s.offset + s.size]
        pos = 0
        while pos < len(data):
            if pos not in relocs or relocs[pos][0] != R_386_32:
                raise InputError(f"{elf.path}: .stack_sizes record at {pos:#x} of section "
                                 f"{s.index} has no address relocation")
            y = elf.symbols[relocs[pos][1]]
            (addend,) = struct.unpack_from("<i", data, pos)
            if y.kind == STT_SECTION:
                fn = function_at(elf, y.shndx, addend)
            elif y.kind == STT_FUNC and addend == 0:
                fn = y
            else:
                raise InputError(f"{elf.path}: .stack_sizes record at {pos:#x} of section "
                                 f"{s.index} does not name a function")
            frames[fn.name], pos = uleb128(data, pos + 4)
    return frames


INDIRECT = re.compile(r"\b(call|jmp)[lw]?\s+\*")
# A branch the assembler resolved: its target address and the symbol plus offset objdump names.
BRANCH_TARGET = re.compile(r"^(?:0x)?([0-9a-f]+)\s+<([^>+]+)(?:\+0x([0-9a-f]+))?>$")


def disassembly(objdump, path):
    """Walks the code of an object: yields (function, address, instruction, relocated) per
    instruction, where `relocated` tells whether a relocation patches the instruction."""
    out = subprocess.run([objdump, "-dr", "--no-show-raw-insn", path], capture_output=True,
                         text=True, check=True).stdout.splitlines()
    current = None
    for i, line in enumerate(out):
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S.*)$", line)
        if m and current and not m.group(2).startswith("R_386_"):
            relocated = i + 1 < len(out) and re.match(r"^\s+[0-9a-f]+:\s+R_386_", out[i + 1])
            insn = m.group(2).split("#")[0].strip()  # without objdump's "# imm = 0x124"
            yield current, int(m.group(1), 16), insn, bool(relocated)


# ---- The stack pointer, instruction by instruction -------------------------------------------
#
# A function's depth is read from its code, not from the code generator's frame record: the
# record leaves out what the function pushes for a moment (`push $imm; pop reg`, the smallest way
# to load a constant, dips 4 bytes below the frame), what a realignment (`and $-A, %esp`) costs
# and, in a function that realigns, the push of the frame pointer it restores the stack from.
# Every path through the function is followed from its entry with the depth below the entry stack
# pointer; a point reached at two depths, a return away from the entry depth or a stack move whose
# amount the code does not fix is an error, so the figure is a bound rather than an estimate.

# Stack moves by push and pop, in bytes of depth.
PUSH_POP = {"pushl": 4, "popl": -4, "pushw": 2, "popw": -2, "pushfl": 4, "popfl": -4,
            "pushal": 32, "popal": -32}
# Instructions that only read their operands, whatever the last one is.
READ_ONLY = re.compile(r"^(cmp|test|bt|push)")


def writes(mnemonic, ops, register):
    """Whether the instruction writes `register` (AT&T order: the destination comes last)."""
    if mnemonic.startswith("xchg"):
        return register in ops
    return (ops == register or ops.endswith(", " + register)) and not READ_ONLY.match(mnemonic)


def realignment(depth, mask):
    """The most that `and $mask, %esp` can lower the stack pointer, for a stack pointer `depth`
    bytes below the entry one.

    The calling sequence hands the entry point a 4-byte-aligned stack pointer, and every move the
    walk follows keeps that alignment when its amount is a multiple of 4 (a realignment by A >= 4
    leaves it A-aligned), so the stack pointer is 4-aligned whenever `depth` is: aligning it to A
    then lowers it by at most A - 4. At a depth that is not a multiple of 4 the walk assumes
    nothing and counts A - 1. None when the mask is not an alignment."""
    align = -mask
    if align <= 0 or align & (align - 1):
        return None
    if align < 4:
        return 0 if depth % 4 == 0 else align - 1
    return align - 4 if depth % 4 == 0 else align - 1


class StackWalk:
    """The deepest point of one function's own code and the depth at each of its calls, in bytes
    below the stack pointer at its entry (the return address that reached it not included)."""

    def __init__(self, graph, fn, code):
        self.graph, self.fn = graph, fn
        self.peak = 0  # the deepest point, realignments at their worst
        self.frame = 0  # the deepest point with realignments moving nothing
        self.sites = []  # (callee, depth at the call)
        self.ok = True
        self.code = code
        self.index = {address: i for i, (address, _insn, _relocated) in enumerate(code)}
        self.section = graph.functions[fn].shndx
        if code:
            self.walk()

    def problem(self, message):
        self.graph.report.fail("footprint", f"stack: {self.graph.readable(self.fn)} {message}")
        self.ok = False

    def branch_target(self, address, mnemonic, ops, relocated):
        """("call", callee) for a call or tail call, ("jump", instruction index) for a branch
        inside the function, None for an indirect branch (reported by the call graph) or a
        branch the walk cannot follow (reported here)."""
        if ops.startswith("*"):
            return None
        if relocated:
            for at in (address + 1, address + 2):
                if (self.section, at) in self.graph.branch_at:
                    return "call", self.graph.branch_at[(self.section, at)]
            return self.problem(f"branches through a relocation that names no function ({ops})")
        m = BRANCH_TARGET.match(ops)
        if not m:
            return self.problem(f"branches to a place the checker cannot name ({ops})")
        target, name, offset = int(m.group(1), 16), m.group(2), int(m.group(3) or "0", 16)
        if name != self.fn:
            if offset == 0 and name in self.graph.functions:
                return "call", name
            return self.problem(f"branches into the middle of {name} ({ops})")
        if mnemonic.startswith("call") and target == self.graph.functions[self.fn].value:
            return "call", self.fn  # a call to its own start: recursion
        if target not in self.index:
            return self.problem(f"branches to {target:#x}, not the start of one of its "
                                "instructions")
        return "jump", self.index[target]

    def walk(self):
        states = {0: (0, 0, None)}  # instruction -> (depth, realignment slack, saved %ebp)
        work = [0]
        while work and self.ok:
            i = work.pop()
            depth, slack, ebp = states[i]
            address, insn, relocated = self.code[i]
            mnemonic, _, ops = insn.partition("\t")
            mnemonic, ops = mnemonic.strip(), ops.strip()
            successors = [i + 1]
            if mnemonic in PUSH_POP:
                depth += PUSH_POP[mnemonic]
                if mnemonic.startswith("pop") and ops == "%ebp":
                    ebp = None
            elif mnemonic.startswith("leave"):
                if ebp is None:
                    return self.problem(f"restores a frame pointer it never set ({insn})")
                (depth, slack), ebp = ebp, None
                depth -= 4
            elif writes(mnemonic, ops, "%esp"):
                moved = self.stack_move(mnemonic, ops, depth, slack, ebp)
                if moved is None:
                    return self.problem(f"moves the stack pointer by an amount its code does not "
                                        f"fix ({insn}): dynamic or unknown frame")
                depth, slack = moved
            elif mnemonic.startswith("mov") and ops == "%esp, %ebp":
                ebp = (depth, slack)
            elif writes(mnemonic, ops, "%ebp"):
                ebp = None
            elif mnemonic.startswith("ret"):
                if (depth, slack) != (0, 0):
                    return self.problem(f"returns with its stack pointer {depth} bytes from the "
                                        "entry one: a stack move the checker cannot follow")
                successors = []
            elif mnemonic.startswith("ud2"):
                successors = []
            elif mnemonic.startswith(("call", "j", "loop")):
                target = self.branch_target(address, mnemonic, ops, relocated)
                if target and target[0] == "call":
                    self.sites.append((target[1], depth + slack))
                elif target:
                    successors = [target[1]] if mnemonic.startswith("jmp") else \
                        [i + 1, target[1]]
                if mnemonic.startswith("jmp") and (not target or target[0] == "call"):
                    successors = []  # a tail call, or an indirect jump the call graph reports
            if depth < 0:
                return self.problem(f"pops above its entry stack pointer ({insn})")
            self.peak = max(self.peak, depth + slack)
            self.frame = max(self.frame, depth)
            for j in successors:
                if j >= len(self.code):
                    continue  # falls off the end: only after a call that does not return
                if j not in states:
                    states[j] = (depth, slack, ebp)
                    work.append(j)
                elif states[j][:2] != (depth, slack):
                    return self.problem(f"reaches {self.code[j][0]:#x} with the stack "
                                        f"{states[j][0]} and {depth} bytes deep")
                elif states[j][2] not in (ebp, None):
                    states[j] = (depth, slack, None)
                    work.append(j)

    @staticmethod
    def stack_move(mnemonic, ops, depth, slack, ebp):
        """(depth, slack) after an instruction that writes %esp, or None when its amount is not
        fixed in the code."""
        m = re.fullmatch(r"\$(-?(?:0x)?[0-9a-f]+), %esp", ops)
        if m:
            amount = int(m.group(1), 0)
            if amount >= 1 << 31:
                amount -= 1 << 32  # objdump shows `and $-512` as its unsigned 32-bit value
            if mnemonic.startswith("sub"):
                return depth + amount, slack
            if mnemonic.startswith("add"):
                return depth - amount, slack
            if mnemonic.startswith("and"):
                drop = realignment(depth, amount)
                return None if drop is None else (depth, slack + drop)
            return None
        m = re.fullmatch(r"(-?(?:0x)?[0-9a-f]*)\((%esp|%ebp)\), %esp", ops)
        if mnemonic.startswith("lea") and m:
            offset = int(m.group(1) or "0", 0)
            if m.group(2) == "%esp":
                return depth - offset, slack
            return None if ebp is None else (ebp[0] - offset, ebp[1])
        if mnemonic.startswith("mov") and ops == "%ebp, %esp" and ebp is not None:
            return ebp
        return None


class CallGraph:
    """Every function of the object, the depth of its own code and the functions it calls, keyed
    by symbol name.

    The link-time optimiser gives each local function a name unique in the object (it renames a
    clash between two files' helpers), so a name is a key; a repeated one is an input error.
    """

    def __init__(self, obj, names, objdump, report):
        self.names, self.report = names, report
        self.functions = {}  # name -> symbol
        self.calls = {}
        self.branch_at = {}  # (section, offset of a branch relocation) -> callee
        self.external = set()  # called, but not defined here: reported by the undefined check
        for y in obj.symbols:
            if y.kind != STT_FUNC or y.shndx in (SHN_UNDEF, SHN_ABS):
                continue
            if y.name in self.functions:
                raise InputError(f"{obj.path}: two functions named {y.name}")
            self.functions[y.name] = y
            self.calls[y.name] = []
        self.add_calls(obj)
        code = {name: [] for name in self.functions}
        for fn, address, insn, relocated in disassembly(objdump, obj.path):
            if INDIRECT.search(insn):
                self.report.fail("footprint", f"call graph: indirect call or jump in "
                                 f"{self.readable(fn)}: {insn}")
            if fn in code:
                code[fn].append((address, insn, relocated))
        self.walks = {name: StackWalk(self, name, code[name]) for name in self.functions}
        for name, walk in self.walks.items():
            for callee, _depth in walk.sites:
                if callee not in self.calls[name]:
                    self.calls[name].append(callee)

    def add_calls(self, obj):
        for section, relocs in obj.relocations.items():
            sec = obj.sections[section]
            if not sec.alloc:
                continue  # .stack_sizes and the like: records about the code, not code
            for offset, kind, sym in relocs:
                op = obj.byte_at(section, offset - 1)
                prefix = obj.byte_at(section, offset - 2)
                branch = sec.code and kind in (R_386_PC32, R_386_PLT32) and (
                    op in (0xE8, 0xE9) or (prefix == 0x0F and 0x80 <= op <= 0x8F))
                target = self.target(obj, sym, section, offset, kind, branch)
                if target is None:
                    continue
                if not sec.code:
                    self.report.fail("footprint", f"call graph: the address of function "
                                     f"{self.readable(target)} is stored in {sec.name}; only an "
                                     "indirect call would need it")
                    continue
                caller = function_at(obj, section, offset).name
                if not branch:
                    self.report.fail("footprint", f"call graph: the address of function "
                                     f"{self.readable(target)} is taken in "
                                     f"{self.readable(caller)}; only an indirect call would "
                                     "need it")
                    continue
                self.branch_at[(section, offset)] = target
                if target not in self.calls[caller]:
                    self.calls[caller].append(target)

    def target(self, obj, sym, section, offset, kind, branch):
        """The function a relocation refers to, or None when it refers to data."""
        y = obj.symbols[sym]
        if y.kind == STT_SECTION:
            if not obj.sections[y.shndx].code:
                return None
            addend = obj.implicit_addend(section, offset)
            if kind in (R_386_PC32, R_386_PLT32):
                addend += 4  # the displacement counts from the end of the instruction
            return function_at(obj, y.shndx, addend).name
        if y.shndx != SHN_UNDEF:
            return y.name if y.kind == STT_FUNC else None
        if not y.name:
            return None
        if branch:
            self.external.add(y.name)
            return y.name
        return None

    def readable(self, name):
        return self.names.get(name, name)

    def check_frames(self, frames, source):
        """Holds each function's walk against the code generator's frame record: the walk must
        reach at least the recorded frame, and a function without a record has no fixed frame."""
        for name, walk in self.walks.items():
            if name not in frames:
                self.report.fail("footprint", f"stack: {self.readable(name)} has no stack-size "
                                 f"record in {source}: dynamic or unknown frame (alloca, a "
                                 "variable-length array, or code generated without "
                                 "-stack-size-section)")
            elif walk.ok and walk.frame < frames[name]:
                self.report.fail("footprint", f"stack: {self.readable(name)} reaches "
                                 f"{walk.frame} bytes in its code but its recorded frame is "
                                 f"{frames[name]}: a stack move the checker misreads")

    def worst_path(self, entry):
        """(depth, path) of the deepest chain from `entry`, the path as (function, depth of its
        own code there) pairs, and the set of functions reachable from it; reports recursion."""
        memo, active = {}, []

        def visit(fn):
            if fn in memo:
                return memo[fn]
            if fn in active:
                cycle = active[active.index(fn):] + [fn]
                self.report.fail("footprint", "call graph: recursion: "
                                 + " -> ".join(self.readable(f) for f in cycle))
                return (0, [])
            if fn not in self.functions:
                # Not defined here (the undefined check names it): only its return address known.
                memo[fn] = (4, [(fn, None)])
                return memo[fn]
            active.append(fn)
            walk = self.walks[fn]
            deepest, own, rest = walk.peak, walk.peak, []
            for callee, at in walk.sites:
                depth, path = visit(callee)
                if at + depth > deepest:
                    deepest, own, rest = at + depth, at, path
            active.pop()
            # Each function's figure includes the return address its call pushed.
            memo[fn] = (4 + deepest, [(fn, own)] + rest)
            return memo[fn]

        depth, path = visit(entry)
        return depth, path, set(memo)


LARGEST_FUNCTIONS = 12


def check_footprint(obj, names, args, report):
    code = sum(s.size for s in obj.sections if s.alloc and s.code)
    rodata = sum(s.size for s in obj.sections
                 if s.alloc and not s.code and not s.writable and s.kind != SHT_NOBITS)
    image = code + rodata
    print(f"footprint: code {code} bytes, read-only data {rodata} bytes, together {image} of "
          f"{args.max_image} bytes")
    if image > args.max_image:
        report.fail("footprint", f"image budget: code + read-only data is {image} bytes, above "
                    f"the budget of {args.max_image}")

    graph = CallGraph(obj, names, args.objdump, report)
    if args.entry not in graph.functions:
        report.fail("footprint", f"stack: entry point {args.entry} is not defined")
        return
    # The code generator's frame records, from the object itself or from the same code before
    # its non-loaded sections were stripped.
    records = Elf(args.stack_sizes) if args.stack_sizes else obj
    if any(s.name == ".stack_sizes" for s in records.sections):
        graph.check_frames(read_stack_sizes(records), os.path.basename(records.path))
    depth, path, reachable = graph.worst_path(args.entry)

    # Functions of the object by code size. The optimiser inlines across files, so a function's
    # size includes every call it absorbed. A function the entry point does not reach is dead
    # code; only an object whose functions were not made internal before its link keeps any.
    functions = sorted(graph.functions.values(), key=lambda y: (-y.size, y.name))
    unreachable = [y for y in functions if y.name not in reachable]
    print(f"footprint: {len(functions)} functions, the {LARGEST_FUNCTIONS} largest "
          "(code bytes, deepest stack of their own code):")
    for y in functions[:LARGEST_FUNCTIONS]:
        walk = graph.walks[y.name]
        print(f"  {y.size:6d}  {walk.peak if walk.ok else '?':>5}  {graph.readable(y.name)}"
              + ("" if y.name in reachable else "  (not called from the entry point)"))
    print(f"footprint: {len(unreachable)} functions ({sum(y.size for y in unreachable)} bytes "
          f"of code) are kept though nothing calls them from {args.entry}")

    print(f"footprint: worst-case stack {depth} of {args.max_stack} bytes from {args.entry}, "
          f"including return addresses, along (stack of each function's own code at the call "
          "or at its deepest point):")
    running = 0
    for fn, own in path:
        running += 4 + (own or 0)
        if own is None:
            print(f"  own       ?  depth {running:5d}  {graph.readable(fn)} (not in the object)")
        else:
            print(f"  own   {own:5d}  depth {running:5d}  {graph.readable(fn)}")
    if depth > args.max_stack:
        report.fail("footprint", f"stack budget: worst-case depth {depth} bytes from "
                    f"{args.entry} is above the budget of {args.max_stack}")


def check_interface(obj, names, entry, report):
    """The object exports its entry point and nothing else."""
    exported = sorted(y.name for y in obj.symbols
                      if y.bind != STB_LOCAL and y.shndx != SHN_UNDEF and y.name)
    if entry not in exported:
        report.fail("undefined", f"entry point {entry} is not a global symbol of the object")
    others = [names.get(n, n) for n in exported if n != entry]
    if others:
        report.fail("undefined", f"the object exports more than its entry point: "
                    f"{', '.join(others)}")


CHECKS = ("writable", "undefined", "startup", "footprint")

# The budgets. The image (code + read-only data) must fit in 14 KiB; it needs 14,321 bytes, 15
# bytes under it, so any growth reopens the budget as a decision rather than slipping in: a register
# field or a check costs tens of bytes, a lost inlining or a table turned back into code hundreds.
# The stack bound is what the boot firmware must provide in cache-as-RAM: 512 bytes, of which the
# deepest path (the discovery stage with the SPD image block in its frame) takes 396.
MAX_IMAGE = 14 * 1024
MAX_STACK = 512


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--object", required=True, help="the linked relocatable object")
    parser.add_argument("--platform-header", required=True)
    parser.add_argument("--entry", default="MemoryInitEntry")
    parser.add_argument("--max-image", type=int, default=MAX_IMAGE)
    parser.add_argument("--max-stack", type=int, default=MAX_STACK)
    parser.add_argument("--objdump", default="llvm-objdump")
    parser.add_argument("--stack-sizes", metavar="OBJECT",
                        help="the same code with its .stack_sizes records, to hold the stack "
                        "walk against (default: the object's own records, if it has any)")
    parser.add_argument("--check", nargs="+", choices=CHECKS, default=list(CHECKS))
    parser.add_argument("--expect-failure", metavar="REGEX",
                        help="for the checker's own tests: succeed only when the checks fail "
                        "and one problem reported matches REGEX")
    args = parser.parse_args()

    try:
        obj = Elf(args.object)
        allowed = platform_primitives(args.platform_header)
        names = demangler([y.name for y in obj.symbols if y.name])
        report = Report()
        if "writable" in args.check:
            check_writable(obj, names, report)
        if "undefined" in args.check:
            check_undefined(obj, names, allowed, report)
            check_interface(obj, names, args.entry, report)
        if "startup" in args.check:
            check_startup(obj, names, report)
        if "footprint" in args.check:
            check_footprint(obj, names, args, report)
    except (InputError, OSError, subprocess.CalledProcessError) as error:
        print(f"fwcheck: {error}", file=sys.stderr)
        return 2

    checked = ", ".join(args.check)
    if args.expect_failure:
        for check, message in report.problems:
            print(f"reported [{check}] {message}")
        matched = [m for c, m in report.problems if re.search(args.expect_failure, f"[{c}] {m}")]
        if matched:
            print(f"as expected, the checks failed with a problem matching '{args.expect_failure}'")
            return 0
        print(f"UNEXPECTED: no problem reported matches '{args.expect_failure}'"
              + ("" if report.problems else " (every check passed)"))
        return 1
    if report.problems:
        for check, message in report.problems:
            print(f"FAIL [{check}] {message}")
        print(f"firmware check FAILED ({checked}): {len(report.problems)} problem(s) in "
              f"{os.path.basename(args.object)}")
        return 1
    print(f"firmware check passed ({checked}): {os.path.basename(args.object)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

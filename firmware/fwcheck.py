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
(so every call to another function leaves a relocation in the caller's section) and a
`.stack_sizes` section that the code generator fills with each function's frame size. Sections,
symbols, sizes, frames and the call graph all come from this final object, so what is checked is
the code that ships, after cross-file inlining.

Usage: fwcheck.py --object FW.o --platform-header platform.h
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
DIRECT_CALL = re.compile(r"\bcall[lw]?\s+(?:0x)?[0-9a-f]+\s+<([^>+]+)(?:\+0x([0-9a-f]+))?>")


def disassembly(objdump, path):
    """Walks the code of an object: yields (function, instruction, relocated) per instruction,
    where `relocated` tells whether a relocation patches the instruction."""
    out = subprocess.run([objdump, "-dr", "--no-show-raw-insn", path], capture_output=True,
                         text=True, check=True).stdout.splitlines()
    current = None
    for i, line in enumerate(out):
        m = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^\s+[0-9a-f]+:\s+(\S.*)$", line)
        if m and current:
            relocated = i + 1 < len(out) and re.match(r"^\s+[0-9a-f]+:\s+R_386_", out[i + 1])
            yield current, m.group(1).strip(), bool(relocated)


class CallGraph:
    """Every function of the object, its frame and the functions it calls, keyed by symbol name.

    The link-time optimiser gives each local function a name unique in the object (it renames a
    clash between two files' helpers), so a name is a key; a repeated one is an input error.
    """

    def __init__(self, obj, names, objdump, report):
        self.names, self.report = names, report
        self.functions = {}  # name -> symbol
        self.frames, self.calls = {}, {}
        self.external = set()  # called, but not defined here: reported by the undefined check
        for y in obj.symbols:
            if y.kind != STT_FUNC or y.shndx in (SHN_UNDEF, SHN_ABS):
                continue
            if y.name in self.functions:
                raise InputError(f"{obj.path}: two functions named {y.name}")
            self.functions[y.name] = y
            self.calls[y.name] = []
        frames = read_stack_sizes(obj)
        for name in self.functions:
            if name in frames:
                self.frames[name] = frames[name]
            else:
                self.report.fail("footprint", f"stack: {self.readable(name)} has no stack-size "
                                 "record: dynamic or unknown frame (alloca, a variable-length "
                                 "array, or code generated without -stack-size-section)")
        self.add_calls(obj)
        self.add_code_walk(obj, objdump)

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
                elif target not in self.calls[caller]:
                    self.calls[caller].append(target)

    def add_code_walk(self, obj, objdump):
        """Indirect transfers, and calls the assembler resolved within a section (a function
        calling itself), which leave no relocation."""
        for fn, insn, relocated in disassembly(objdump, obj.path):
            if INDIRECT.search(insn):
                self.report.fail("footprint", f"call graph: indirect call or jump in "
                                 f"{self.readable(fn)}: {insn}")
                continue
            m = DIRECT_CALL.search(insn)
            if m and not relocated and fn in self.functions and m.group(1) in self.functions:
                if m.group(1) not in self.calls[fn]:
                    self.calls[fn].append(m.group(1))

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

    def worst_path(self, entry):
        """(depth, path) of the deepest chain from `entry`, and the set of functions reachable
        from it; reports recursion."""
        memo, active = {}, []

        def visit(fn):
            if fn in memo:
                return memo[fn]
            if fn in active:
                cycle = active[active.index(fn):] + [fn]
                self.report.fail("footprint", "call graph: recursion: "
                                 + " -> ".join(self.readable(f) for f in cycle))
                return (0, [fn])
            if fn not in self.functions:
                # Not defined here (the undefined check names it): no frame of its own known.
                memo[fn] = (0, [fn])
                return memo[fn]
            active.append(fn)
            best = (0, [])
            for callee in self.calls[fn]:
                depth, path = visit(callee)
                if depth > best[0] or not best[1]:
                    best = (depth, path)
            active.pop()
            # The frame figure excludes the return address the call pushed.
            memo[fn] = (self.frames.get(fn, 0) + 4 + best[0], [fn] + best[1])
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
    depth, path, reachable = graph.worst_path(args.entry)

    # Functions of the object by code size. The optimiser inlines across files, so a function's
    # size includes every call it absorbed; a global function whose every call was inlined stays
    # in the object (ld -r keeps every global symbol for a later link) without being reachable.
    functions = sorted(graph.functions.values(), key=lambda y: (-y.size, y.name))
    unreachable = [y for y in functions if y.name not in reachable]
    print(f"footprint: {len(functions)} functions, the {LARGEST_FUNCTIONS} largest "
          "(code bytes, frame bytes):")
    for y in functions[:LARGEST_FUNCTIONS]:
        frame = graph.frames.get(y.name)
        print(f"  {y.size:6d}  {'?' if frame is None else frame:>5}  {graph.readable(y.name)}"
              + ("" if y.name in reachable else "  (not called from the entry point)"))
    print(f"footprint: {len(unreachable)} functions ({sum(y.size for y in unreachable)} bytes "
          f"of code) are kept though nothing calls them from {args.entry}")

    print(f"footprint: worst-case stack {depth} of {args.max_stack} bytes from {args.entry}, "
          f"including return addresses, along:")
    running = 0
    for fn in path:
        if fn in graph.functions:
            frame = graph.frames.get(fn, 0)
            running += frame + 4
            print(f"  frame {frame:5d}  depth {running:5d}  {graph.readable(fn)}")
        else:
            print(f"  frame     ?  depth {running:5d}  {graph.readable(fn)} (not in the object)")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--object", required=True, help="the linked relocatable object")
    parser.add_argument("--platform-header", required=True)
    parser.add_argument("--entry", default="MemoryInitEntry")
    parser.add_argument("--max-image", type=int, default=16 * 1024)
    parser.add_argument("--max-stack", type=int, default=1024)
    parser.add_argument("--objdump", default="llvm-objdump")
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

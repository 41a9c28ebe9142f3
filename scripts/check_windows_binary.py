#!/usr/bin/env python3
"""Checks a Windows binary as objdump shows it: PE32 for i386, the
subsystem and entry point it must have, imports only from the modules it
may use and only routines every target family exports (the table of
--family-exports), exactly the exports it must have, the WDM-driver flag
where it must be, a valid checksum, no symbol table (the images ship
stripped), and no section that only a C runtime would use (static
constructors, thread-local data, unwind tables: nothing runs them).
Prints what is wrong and exits 1, or prints the imports, and those the
table does not confirm on a family, and exits 0."""
import argparse
import re
import struct
import subprocess
import sys

SUBSYSTEMS = {"native": 1, "gui": 2, "console": 3}
RUNTIME_SECTIONS = (".ctors", ".dtors", ".CRT", ".tls", ".eh_fram", ".pdata", ".xdata")


def parse(dump):
    info = {"imports": {}, "exports": []}
    module = None
    section = None
    for line in dump.splitlines():
        if line.startswith("The Import Tables"):
            section = "imports"
        elif line.startswith("The Export Tables"):
            section = "exports"
        elif re.match(r"^\S", line) and not line.startswith("["):
            section = None if line.startswith("The ") or line.startswith("PE File") else section
        words = line.split()
        if len(words) >= 2 and words[0] in ("Magic", "Subsystem", "AddressOfEntryPoint",
                                            "Characteristics", "DllCharacteristics") \
                and words[0] not in info:
            info[words[0]] = int(words[1], 16)
        m = re.match(r"^\S+:\s+file format (\S+)", line)
        if m:
            info["format"] = m.group(1)
        if section == "imports":
            m = re.match(r"^\s+DLL Name: (\S+)", line)
            if m:
                module = m.group(1).lower()
                info["imports"].setdefault(module, [])
                continue
            m = re.match(r"^\s+[0-9a-f]+\s+[0-9]+\s+(\S+)$", line)
            if m and module is not None:
                info["imports"][module].append(m.group(1))
            m = re.match(r"^\s+[0-9a-f]+\s+<none>\s+([0-9a-f]+)$", line)
            if m and module is not None:
                info["imports"][module].append("#" + str(int(m.group(1), 16)))
        if section == "exports":
            m = re.match(r"^\s+\[\s*\d+\] (\S+)$", line)
            if m:
                info["exports"].append(m.group(1))
    return info


def image_checksum(path):
    """The stored and the computed checksum of the optional header."""
    data = bytearray(open(path, "rb").read())
    at = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 20 + 64
    stored = struct.unpack_from("<I", data, at)[0]
    struct.pack_into("<I", data, at, 0)
    size = len(data)
    if size % 2:
        data.append(0)
    total = 0
    for i in range(0, len(data), 2):
        total += data[i] | (data[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return stored, (total + size) & 0xFFFFFFFF


def symbol_table(path):
    """The file header's symbol table pointer and count."""
    data = open(path, "rb").read()
    at = struct.unpack_from("<I", data, 0x3C)[0] + 4
    return struct.unpack_from("<II", data, at + 8)


def family_exports(path):
    """{(module, routine): {family: confirmed}} from the table: one routine
    a line, "module routine family...", a family marked "?" counted as
    exporting it, not confirmed there."""
    table = {}
    for line in open(path):
        words = line.split("#", 1)[0].split()
        if len(words) >= 2:
            table[(words[0].lower(), words[1])] = {w.rstrip("?"): not w.endswith("?")
                                                   for w in words[2:]}
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--subsystem", choices=SUBSYSTEMS, required=True)
    parser.add_argument("--dll", action="store_true", help="the image is a DLL")
    parser.add_argument("--imports", required=True, help="modules it may import from")
    parser.add_argument("--exports", default="", help="the exports it must have, exactly")
    parser.add_argument("--family-exports", required=True,
                        help="table of the routines each family's modules export")
    parser.add_argument("--families", default="nt,98", help="the families it must load on")
    parser.add_argument("--wdm", action="store_true", help="the image is a WDM driver")
    parser.add_argument("binary")
    args = parser.parse_args()

    dump = subprocess.run([args.objdump, "-p", args.binary], check=True,
                          capture_output=True, text=True).stdout
    info = parse(dump)
    headers = subprocess.run([args.objdump, "-h", args.binary], check=True,
                             capture_output=True, text=True).stdout
    sections = re.findall(r"^\s+\d+\s+(\S+)\s", headers, re.MULTILINE)
    problems = []
    for section in sections:
        if section.startswith(RUNTIME_SECTIONS):
            problems.append(f"has section {section}, which no runtime here would use")
    if info.get("format") != "pei-i386":
        problems.append(f"format {info.get('format')}, not pei-i386")
    if info.get("Magic") != 0x10B:
        problems.append("not a PE32 optional header")
    if info.get("Subsystem") != SUBSYSTEMS[args.subsystem]:
        problems.append(f"subsystem {info.get('Subsystem')}, not {args.subsystem}")
    if not info.get("AddressOfEntryPoint"):
        problems.append("no entry point")
    stored, computed = image_checksum(args.binary)
    if stored != computed:
        problems.append(f"checksum {stored:#x}, the image's is {computed:#x}")
    is_dll = bool(info.get("Characteristics", 0) & 0x2000)
    if is_dll != args.dll:
        problems.append("DLL flag set" if is_dll else "DLL flag missing")
    is_wdm = bool(info.get("DllCharacteristics", 0) & 0x2000)
    if is_wdm != args.wdm:
        problems.append("WDM-driver flag set" if is_wdm else "WDM-driver flag missing")
    pointer, count = symbol_table(args.binary)
    if pointer or count:
        problems.append(f"carries a symbol table of {count} records")
    allowed = {m.lower() for m in args.imports.split(",") if m}
    table = family_exports(args.family_exports)
    families = {f for f in args.families.split(",") if f}
    unconfirmed = {}
    for module, names in sorted(info["imports"].items()):
        if module not in allowed:
            problems.append(f"imports {', '.join(names)} from {module}")
            continue
        for name in names:
            exported = table.get((module, name), {})
            missing = families - exported.keys()
            if missing:
                problems.append(f"imports {module}!{name}, which family "
                                f"{','.join(sorted(missing))} does not export")
            for family in sorted(families & exported.keys()):
                if not exported[family]:
                    unconfirmed.setdefault(family, []).append(f"{module}!{name}")
    expected = sorted(e for e in args.exports.split(",") if e)
    if sorted(info["exports"]) != expected:
        problems.append(f"exports {sorted(info['exports'])}, not {expected}")
    if problems:
        for problem in problems:
            print(f"{args.binary}: {problem}", file=sys.stderr)
        return 1
    for module, names in sorted(info["imports"].items()):
        print(f"{args.binary}: {module}: {' '.join(sorted(names))}")
    for family, names in sorted(unconfirmed.items()):
        print(f"{args.binary}: not confirmed exported on family {family}: {' '.join(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""write_symbol_map.py IMAGE MAP: writes the addresses of the functions
the COFF symbol table of the PE image IMAGE names, one "rva name" line a
function (hex address relative to the image base, the name as the table
spells it), so that the image can ship without its symbol table and the
simulated platform still name its code."""
import struct
import sys

SYMBOL_SIZE = 18
TYPE_FUNCTION = 0x20
CLASS_EXTERNAL = 2
CLASS_STATIC = 3


def functions(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0] + 4
    sections_count, = struct.unpack_from("<H", data, pe + 2)
    table, count = struct.unpack_from("<II", data, pe + 8)
    optional_size, = struct.unpack_from("<H", data, pe + 16)
    first_section = pe + 20 + optional_size
    section_rvas = [struct.unpack_from("<I", data, first_section + 40 * i + 12)[0]
                    for i in range(sections_count)]
    strings = table + count * SYMBOL_SIZE
    i = 0
    while i < count:
        record = data[table + i * SYMBOL_SIZE:table + (i + 1) * SYMBOL_SIZE]
        zeroes, offset, value, section, kind, storage, aux = struct.unpack("<IIIhHBB", record)
        i += 1 + aux
        if kind != TYPE_FUNCTION or storage not in (CLASS_EXTERNAL, CLASS_STATIC) \
                or not 1 <= section <= sections_count:
            continue
        if zeroes:
            name = record[:8].split(b"\0", 1)[0]
        else:
            name = data[strings + offset:data.index(b"\0", strings + offset)]
        yield section_rvas[section - 1] + value, name.decode("ascii", "replace")


def main():
    image, out = sys.argv[1], sys.argv[2]
    data = open(image, "rb").read()
    found = sorted(functions(data))
    if not found:
        print(f"{image}: no function in its symbol table", file=sys.stderr)
        return 1
    with open(out, "w") as f:
        for rva, name in found:
            f.write(f"{rva:08x} {name}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

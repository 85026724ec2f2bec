#!/usr/bin/python3
"""Checks that a module's base relocations are complete, against the same module linked at
another image base: check_relocations.py MODULE RELINKED

A loader that cannot place a module at its preferred base (often taken by another DLL) moves it
and adds the move to every 32-bit address that a base relocation names; an address without one
keeps pointing at the old place, and the module crashes far from the cause.  The linker knows
every such address, so two links of the same objects at two bases differ exactly in them.  So:
  - every byte that differs between the two files lies in a relocation of MODULE (or in the
    header fields that name the base, the link time or the checksum), and
  - MODULE with those header fields taken from RELINKED and each of its relocations applied for
    the move between the two bases is RELINKED, byte for byte.
Reads the relocations from their bytes (check_contract checks their form).  Prints one line per
fault, the first 10 of each kind, and exits 1 if there is any.
"""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import RELOC_HIGHLOW  # noqa: E402

SHOWN = 10


def fixups(pe):
    """The image offsets (RVAs) of the module's 32-bit base relocations."""
    d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    data = pe.get_data(d.VirtualAddress, d.Size) if d.Size else b""
    out, at = [], 0
    while at + 8 <= len(data):
        page, size = struct.unpack_from("<II", data, at)
        if size < 8:
            break
        for (word,) in struct.iter_unpack("<H", data[at + 8:at + size - (size - 8) % 2]):
            if word >> 12 == RELOC_HIGHLOW:
                out.append(page + (word & 0xFFF))
        at += size
    return out


def compare(first, second):
    """The faults, as lines, of the module file `first` against `second`, linked at another base."""
    a, b = pefile.PE(data=first), pefile.PE(data=second)
    if len(first) != len(second):
        return [f"the two links differ in size ({len(first)} and {len(second)} bytes)"]
    delta = (b.OPTIONAL_HEADER.ImageBase - a.OPTIONAL_HEADER.ImageBase) & 0xFFFFFFFF
    if not delta:
        return ["the two links have the same image base"]

    def where(offset):
        rva = a.get_rva_from_offset(offset)
        s = a.get_section_by_rva(rva) if rva is not None else None
        name = s.Name.rstrip(b"\0").decode(errors="replace") if s else "headers"
        return f"rva {rva:#x} ({name})" if rva is not None else f"file offset {offset:#x}"

    faults = []
    patched = bytearray(first)
    covered = set()
    for field in (a.FILE_HEADER.get_field_absolute_offset("TimeDateStamp"),
                  a.OPTIONAL_HEADER.get_field_absolute_offset("ImageBase"),
                  a.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")):
        patched[field:field + 4] = second[field:field + 4]
        covered.update(range(field, field + 4))
    unplaced = []
    for rva in fixups(a):
        offset = a.get_offset_from_rva(rva)
        s = a.get_section_by_rva(rva)
        if offset is None or s is None or offset + 4 > s.PointerToRawData + s.SizeOfRawData:
            unplaced.append(f"relocation at rva {rva:#x} is not in the file's section data")
            continue
        value, = struct.unpack_from("<I", patched, offset)
        struct.pack_into("<I", patched, offset, (value + delta) & 0xFFFFFFFF)
        covered.update(range(offset, offset + 4))
    faults += unplaced[:SHOWN]

    uncovered = [i for i in range(len(first)) if first[i] != second[i] and i not in covered]
    for i in uncovered[:SHOWN]:
        faults.append(f"byte at {where(i)} differs between the links ({first[i]:02x}, {second[i]:02x}),"
                      " and no relocation covers it")
    wrong = [i for i in range(len(first)) if patched[i] != second[i]]
    for i in wrong[:SHOWN]:
        faults.append(f"byte at {where(i)}: the relocations applied give {patched[i]:02x},"
                      f" the link at {b.OPTIONAL_HEADER.ImageBase:#x} has {second[i]:02x}")
    if len(uncovered) > SHOWN or len(wrong) > SHOWN or len(unplaced) > SHOWN:
        faults.append(f"in all {len(unplaced)} relocations outside the file's section data, {len(uncovered)}"
                      f" differing bytes without a relocation, {len(wrong)} bytes wrong after relocating")
    return faults


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_relocations.py MODULE RELINKED")
    with open(sys.argv[1], "rb") as f:
        first = f.read()
    with open(sys.argv[2], "rb") as f:
        second = f.read()
    try:
        faults = compare(first, second)
    except pefile.PEFormatError as e:
        faults = [f"not a PE file: {e}"]
    for fault in faults:
        print(f"{sys.argv[1]}: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

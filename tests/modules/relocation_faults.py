#!/usr/bin/python3
"""relocation_faults.py MODULE RELINKED: the relocation comparison against copies of a good
module with one base relocation wrong, RELINKED being the same module linked at another base.

The pair itself must pass; each faulty copy must fail with the message that names its fault.
"""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_relocations  # noqa: E402


def entries(pe):
    """(file offset of the entry, its page, its word) for every base relocation entry."""
    d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    base = pe.get_offset_from_rva(d.VirtualAddress)
    at = 0
    while at < d.Size:
        page, size = struct.unpack_from("<II", pe.__data__, base + at)
        for k in range(8, size, 2):
            yield base + at + k, page, struct.unpack_from("<H", pe.__data__, base + at + k)[0]
        at += size


def fixup_dropped(pe):
    """The last 32-bit relocation turned into a padding entry: its address keeps the old base."""
    offset, page, word = [e for e in entries(pe) if e[2] >> 12 == 3][-1]
    data = bytearray(pe.__data__)
    struct.pack_into("<H", data, offset, 0)
    return data, page + (word & 0xFFF)


def fixup_added(pe):
    """A padding entry turned into a 32-bit relocation of the first 4 bytes of its page that no
    relocation covers: bytes that are not an address get the move added."""
    taken = {page + (w & 0xFFF) + k for _, page, w in entries(pe) if w >> 12 == 3 for k in range(4)}
    offset, page, _ = next(e for e in entries(pe) if e[2] >> 12 == 0)
    at = next(o for o in range(0, 0x1000 - 4, 4) if not taken & set(range(page + o, page + o + 4)))
    data = bytearray(pe.__data__)
    struct.pack_into("<H", data, offset, 0x3000 | at)
    return data, page + at


# (what is wrong, how to make it so (the bytes, and the address of the 4 bytes at fault), what
# the check must say of one of those 4 bytes)
CASES = [
    ("a relocation dropped", fixup_dropped, "differs between the links"),
    ("a relocation of bytes that are no address", fixup_added, "the relocations applied give"),
]


def main():
    module, relinked = sys.argv[1:3]
    with open(module, "rb") as f:
        first = f.read()
    with open(relinked, "rb") as f:
        second = f.read()
    broken = []
    own = check_relocations.compare(first, second)
    if own:
        broken.append(f"the module itself fails: {own}")
    for what, make, message in CASES:
        data, rva = make(pefile.PE(data=first))
        faults = check_relocations.compare(bytes(data), second)
        hit = [f for f in faults if message in f and any(f"byte at rva {r:#x} (" in f for r in range(rva, rva + 4))]
        print(f"{'ok' if hit else 'MISSED'} {what}: {hit[0] if hit else faults}")
        if not hit:
            broken.append(f"{what}: expected a fault at rva {rva:#x} to {rva + 3:#x} saying {message!r}, got {faults}")
    for b in broken:
        print(b, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Gives a linked module the shortest DOS stub and a DllCharacteristics of 0: short_stub.py LINKED OUT

lld-link writes a 120-byte DOS part (the 64-byte MZ header and a program that prints "This
program cannot be run in DOS mode") and takes no /stub of its own.  With it the PE headers of a
four-section module come to 528 bytes, 16 over one 512-byte file unit, so every module would
carry a second, almost empty unit of headers.  This writes the module again with a 72-byte DOS
part (the same MZ header and a program that only exits with code 1), the PE headers right after
it, and every section moved up by the header bytes saved.  Nothing else changes: the sections,
their addresses in memory and their contents are the same bytes.

It also writes 0 to DllCharacteristics, which lld-link sets to 0x0540 (dynamic base, NX
compatible, no SEH: flags of Windows XP SP2 and later) and whose last bit, no SEH, no option of
lld 14 turns off.  The loaders of Windows 95/98 and NT 4 knew the field as reserved, and the
linkers of the time wrote 0 (see tools/check_contract.py).

It refuses a file that holds file offsets other than the sections' own (a symbol table, COFF
line numbers or relocations, a debug directory or a certificate): moving the sections would
break them.  Exits 1 with a message on anything it does not understand.
"""
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import align  # noqa: E402

# MZ header: last page 72 bytes, 1 page, no relocations, 4 paragraphs of header, no minimum and
# all memory, SS:SP 0:B8, CS:IP 0:0, relocation table at 0x40 (which marks e_lfanew as valid),
# e_lfanew 72.  The program: mov ax, 4C01h; int 21h (exit with code 1), padded to 8 bytes.
STUB_PROGRAM = bytes([0xB8, 0x01, 0x4C, 0xCD, 0x21, 0, 0, 0])
STUB_SIZE = 64 + len(STUB_PROGRAM)
STUB = (struct.pack("<2s13H", b"MZ", STUB_SIZE % 512, 1, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
        + bytes(0x3C - 28) + struct.pack("<I", STUB_SIZE) + STUB_PROGRAM)
assert len(STUB) == STUB_SIZE


def fail(why):
    sys.exit(f"short_stub: {why}")


def checksum(data, at):
    """The PE checksum: 16-bit one's-complement sum of the file, its own field taken as 0, plus the length."""
    length = len(data)
    data = data[:at] + b"\0\0\0\0" + data[at + 4:]
    if length % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + length


def shorten(old):
    if old[:2] != b"MZ":
        fail("not an MZ file")
    pe = struct.unpack_from("<I", old, 0x3C)[0]
    if old[pe:pe + 4] != b"PE\0\0":
        fail("no PE signature")
    _machine, nsections, _time, symbols, nsymbols, opt_size, _chars = struct.unpack_from("<HHIIIHH", old, pe + 4)
    if symbols or nsymbols:
        fail("the file has a COFF symbol table")
    opt = pe + 24
    if struct.unpack_from("<H", old, opt)[0] != 0x10B:
        fail("not PE32")
    file_align, = struct.unpack_from("<I", old, opt + 36)
    headers_size, = struct.unpack_from("<I", old, opt + 60)
    ndirs, = struct.unpack_from("<I", old, opt + 92)
    dirs = [struct.unpack_from("<II", old, opt + 96 + 8 * i) for i in range(ndirs)]
    for index, name in ((4, "certificate"), (6, "debug")):
        if index < ndirs and dirs[index][1]:
            fail(f"the file has a {name} directory, which holds file offsets")
    table = opt + opt_size
    headers_end = table + 40 * nsections
    if pe < STUB_SIZE:
        fail(f"the DOS part is already {pe} bytes")

    delta_pe = pe - STUB_SIZE
    new_headers_size = align(headers_end - delta_pe, file_align)
    delta = headers_size - new_headers_size
    out = bytearray(STUB + old[pe:headers_end])
    struct.pack_into("<I", out, STUB_SIZE + 24 + 60, new_headers_size)
    struct.pack_into("<H", out, STUB_SIZE + 24 + 70, 0)  # DllCharacteristics
    for i in range(nsections):
        at = STUB_SIZE + 24 + opt_size + 40 * i
        raw_size, raw_at, relocs, lines, nrelocs, nlines = struct.unpack_from("<IIIIHH", out, at + 16)
        if relocs or lines or nrelocs or nlines:
            fail("a section has COFF relocations or line numbers")
        if raw_size:
            if raw_at < headers_size:
                fail("a section lies inside the headers")
            struct.pack_into("<I", out, at + 20, raw_at - delta)
    out += bytes(new_headers_size - len(out))
    out += old[headers_size:]

    checksum_at = STUB_SIZE + 24 + 64
    if struct.unpack_from("<I", out, checksum_at)[0]:
        struct.pack_into("<I", out, checksum_at, checksum(bytes(out), checksum_at))
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[0])
    with open(sys.argv[1], "rb") as f:
        old = f.read()
    new = shorten(old)
    with open(sys.argv[2], "wb") as f:
        f.write(new)
    shutil.copymode(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()

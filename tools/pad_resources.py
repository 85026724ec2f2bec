#!/usr/bin/python3
"""Pads the resources of a compiled resource file for Windows 95: pad_resources.py IN.res OUT.res

Windows 95 converts a 32-bit module's resource table to the 16-bit format when it loads it, and
there a resource's size is a 16-bit number scaled by one shift for the whole module: once any
resource is 64 KB or larger the shift is above 0, each size is rounded down, and the last bytes
of every resource whose size is not a multiple of the scale are lost (Raymond Chen, "Limitations
on DLL resources in Windows 95", The Old New Thing, 7 August 2003).  So in a file that holds such
a resource this makes every resource's size a multiple of the scale (16, or more for resources
of 1 MB and up; pe.resource_unit) by appending zero bytes; a bitmap or version
resource reads its own lengths and ignores them.  A file without one is copied as it is.

Exits 1 with a message on a file that is not a 32-bit resource file.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import align, resource_unit  # noqa: E402


def fail(why):
    sys.exit(f"pad_resources: {why}")


def entries(data):
    """(header bytes, data bytes) of each entry: DataSize, HeaderSize, the header's rest, the data
    right after it, and each entry starting on a 4-byte boundary."""
    at = 0
    while at < len(data):
        if at + 8 > len(data):
            fail(f"an entry header is cut off at byte {at}")
        size, header_size = struct.unpack_from("<II", data, at)
        if header_size < 8 or at + header_size + size > len(data):
            fail(f"the entry at byte {at} runs past the end of the file")
        yield data[at:at + header_size], data[at + header_size:at + header_size + size]
        at = align(at + header_size + size, 4)


def pad(data):
    if data[:8] != struct.pack("<II", 0, 32):
        fail("not a 32-bit resource file (it does not start with the empty entry)")
    found = list(entries(data))
    unit = resource_unit(len(body) for _, body in found)
    out = bytearray()
    for header, body in found:
        body += bytes(align(len(body), unit) - len(body))
        out += struct.pack("<I", len(body)) + header[4:] + body
        out += bytes(align(len(out), 4) - len(out))
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[0])
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    padded = pad(data)
    with open(sys.argv[2], "wb") as f:
        f.write(padded)


if __name__ == "__main__":
    main()

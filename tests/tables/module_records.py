"""A built module's records as the host finds them: read with pefile by byte offset from the
exported Linkage, never through the gauges' own declarations, so that a layout mistake cannot
hide by being made twice.  The gauges' record checks (records.py, check_records.py,
check_file.py) read through it.
"""
import struct

import pefile

MOUSE_ENTRY = 44  # bytes of a mouse rectangle list entry
MOUSE_PARENT, MOUSE_CHILD = 1, 2


class Module:
    def __init__(self, path):
        self.pe = pefile.PE(path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.image = self.pe.get_memory_mapped_image()
        self.exports = {e.name.decode(): self.base + e.address
                        for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}
        self.linkage = self.exports["Linkage"]
        self.header = self.u32(self.linkage, 24)

    def u32(self, va, offset=0):
        return struct.unpack_from("<I", self.image, va - self.base + offset)[0]

    def i32(self, va, offset=0):
        return struct.unpack_from("<i", self.image, va - self.base + offset)[0]

    def f64(self, va, offset=0):
        return struct.unpack_from("<d", self.image, va - self.base + offset)[0]

    def sections(self, characteristic):
        return [(s.VirtualAddress, s.VirtualAddress + s.Misc_VirtualSize) for s in self.pe.sections
                if s.Characteristics & characteristic]

    def is_code(self, va):
        return any(lo <= va - self.base < hi for lo, hi in self.sections(0x20000000))

    def mouse_lists(self, help_id=0):
        """Addresses of every mouse rectangle list in writable data, found by its parent entry
        (box 0, cursor -1, nothing else but the help id) with a child after it.  No record names
        the list: the frame's code hands it to the host."""
        parent = struct.pack("<IiiiiiIIIII", MOUSE_PARENT, 0, 0, 0, 0, -1, help_id, 0, 0, 0, 0)
        found = []
        for lo, hi in self.sections(0x80000000):
            for at in range(lo, hi - 2 * MOUSE_ENTRY + 1, 4):
                if (self.image[at:at + MOUSE_ENTRY] == parent
                        and struct.unpack_from("<I", self.image, at + MOUSE_ENTRY)[0] == MOUSE_CHILD):
                    found.append(self.base + at)
        return found

    def bitmaps(self):
        """Each bitmap resource's bytes by its id."""
        out = {}
        for t in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if t.id == 2:  # RT_BITMAP
                for r in t.directory.entries:
                    for lang in r.directory.entries:
                        out[r.id] = self.pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
        return out

"""A built module's records as the host finds them: read with pefile by byte offset from the
exported Linkage, never through the gauges' own declarations, so that a layout mistake cannot
hide by being made twice.  The offsets are named here, once; the gauges' record checks
(records.py, check_records.py, check_file.py) read every field by its name.
"""
import struct

import pefile

# Each record's fields: name -> (byte offset, struct format: I unsigned, i signed, d double).
LINKAGE = {"id": (0, "I"), "module_init": (4, "I"), "module_deinit": (8, "I"), "reserved_1": (12, "I"),
           "reserved_2": (16, "I"), "reserved_3": (20, "I"), "gauge_header": (24, "I"), "end": (28, "I")}
GAUGE_HEADER = {"version": (0, "I"), "name": (4, "I"), "elements": (8, "I"), "default_width": (44, "I")}
ELEMENT = {"kind": (0, "I"), "resource": (4, "I"), "pos_x": (8, "i"), "pos_y": (12, "i"), "prev_x": (16, "i"),
           "prev_y": (20, "i"), "pivot_x": (24, "i"), "pivot_y": (28, "i"), "gauge": (32, "I"),
           "previous": (36, "I"), "next": (40, "I"), "failures": (44, "I"), "flags": (48, "I"),
           "special": (52, "I"), "reserved": (56, "I"), "var": (60, "I"), "callback": (88, "I"),
           "needle_constant_a": (104, "I"), "needle_constant_b": (108, "I"), "needle_table": (112, "I"),
           "icon_count": (112, "I"), "needle_entries": (116, "I"), "max_turn": (120, "i")}
ELEMENT_HEADER_SIZE, STATIC_SIZE, ICON_SIZE = 60, 80, 132  # where the kinds' fields end
CALIBRATION = {"x": (0, "i"), "y": (4, "i"), "value": (8, "d"), "degrees": (16, "d")}
CALIBRATION_SIZE = 24
MOUSE = {"kind": (0, "I"), "x": (4, "i"), "y": (8, "i"), "width": (12, "i"), "height": (16, "i"),
         "cursor": (20, "i"), "help": (24, "I"), "flags": (28, "I"), "event": (32, "I"), "function": (36, "I"),
         "host": (40, "I")}
MOUSE_ENTRY = 44  # bytes of a mouse rectangle list entry
MOUSE_PARENT, MOUSE_CHILD = 1, 2


class Record:
    """The record of `layout` at `va`: its fields by name (record.kind), its address (record.va)."""

    def __init__(self, module, va, layout):
        self.module, self.va, self.layout = module, va, layout

    def __getattr__(self, name):
        if name not in self.layout:
            raise AttributeError(name)
        offset, kind = self.layout[name]
        return struct.unpack_from("<" + kind, self.module.image, self.va - self.module.base + offset)[0]

    def get(self, *names):
        return tuple(getattr(self, n) for n in names)

    def at(self, index, size):
        """The record `index` places on in an array of `size`-byte records."""
        return Record(self.module, self.va + index * size, self.layout)


class Module:
    def __init__(self, path):
        self.pe = pefile.PE(path)
        self.base = self.pe.OPTIONAL_HEADER.ImageBase
        self.image = self.pe.get_memory_mapped_image()
        self.exports = {e.name.decode(): self.base + e.address
                        for e in self.pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name}
        self.linkage = Record(self, self.exports["Linkage"], LINKAGE)
        self.header = Record(self, self.linkage.gauge_header, GAUGE_HEADER)

    def element(self, va):
        return Record(self, va, ELEMENT)

    def mouse_entry(self, list_va, index):
        return Record(self, list_va + MOUSE_ENTRY * index, MOUSE)

    def calibration(self, element):
        """The needle's calibration entries, in order."""
        return [Record(self, element.needle_table + CALIBRATION_SIZE * i, CALIBRATION)
                for i in range(element.needle_entries)]

    def words(self, va, count):
        """`count` unsigned 32-bit words from `va`: a null-ended list, a table of flags."""
        return [self.u32(va, 4 * i) for i in range(count)]

    def zero_words(self, va, start, end):
        """Offsets from `start` to `end` (4 bytes apart) whose word is not zero."""
        return [o for o in range(start, end, 4) if self.u32(va, o)]

    def text(self, va):
        """The null-ended bytes at `va`."""
        return self.image[va - self.base:].split(b"\0")[0]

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

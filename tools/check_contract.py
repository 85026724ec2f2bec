#!/usr/bin/python3
"""Checks that a built module file keeps the loading contract of Windows 95/98 and NT 4,
reading it with pefile (Debian's python3-pefile), a PE reader that is not part of this project.

usage: check_contract.py FILE [--import DLL:NAME,NAME ...]

The contract: an i386 PE32 DLL for the Windows GUI subsystem 4.0 and OS 4.0, file alignment 512
and section alignment 4096, a consistent layout (headers, sections in order, image size), the
header fields those loaders knew as reserved left 0 and a checksum that is 0 or right, every
data directory inside its section, base relocations of the one kind those loaders apply in
well-formed blocks, no directory that an old loader does not expect (TLS, load configuration,
debug, bound or delayed imports, a certificate, a .NET header), no section both writable and
executable, code that is not writable, no imports but the given ones (by name, unbound, with a
lookup table), exports exactly Linkage and ImportTable, by name, in sorted order, in writable
data, and resources that Windows 95 converts without loss.  Prints one line per broken rule and
exits 1 if any is broken; a file it cannot read gets one line and exit 1 too.

The sources of the rules, named beside them:
  [PE]      Microsoft Portable Executable and Common Object File Format Specification
            (revision 6.0, February 1999, and its later revisions where they say the same)
  [Pietrek94] Matt Pietrek, "Peering Inside the PE: A Tour of the Win32 Portable Executable
            File Format", Microsoft Systems Journal, March 1994
  [Pietrek02] Matt Pietrek, "An In-Depth Look into the Win32 Portable Executable File Format",
            MSDN Magazine, February and March 2002
  [Chen03]  Raymond Chen, "Limitations on DLL resources in Windows 95", The Old New Thing,
            7 August 2003
"""
import argparse
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe import (RELOC_ABSOLUTE, RELOC_HIGHLOW, SCN_CODE, SCN_EXECUTE, SCN_READ, SCN_WRITE,  # noqa: E402
                align, resource_unit)

D = pefile.DIRECTORY_ENTRY
IMAGE_FILE_RELOCS_STRIPPED, IMAGE_FILE_EXECUTABLE, IMAGE_FILE_32BIT, IMAGE_FILE_DLL = 0x1, 0x2, 0x100, 0x2000
UNEXPECTED_DIRECTORIES = ("EXCEPTION", "SECURITY", "DEBUG", "COPYRIGHT", "GLOBALPTR", "TLS",
                          "LOAD_CONFIG", "BOUND_IMPORT", "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED")
DIRECTORIES = 16
RECORD_SIZES = {"Linkage": 32, "ImportTable": 16}


def check(path, imports):
    try:
        return contract(path, imports)
    except pefile.PEFormatError as e:
        return [f"not a PE file: {e}"]
    except (IndexError, KeyError, ValueError, TypeError, AttributeError, struct.error) as e:
        # pefile reads what it can and leaves out what it cannot; whatever a rule below then
        # trips over is a malformed file, not a fault of this check.
        return [f"malformed, cannot be read through: {type(e).__name__}: {e}"]


def contract(path, imports):
    failures = []

    def need(ok, what):
        if not ok:
            failures.append(what)

    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER

    need(fh.Machine == 0x14C, f"machine {fh.Machine:#x}, not i386 (0x14c)")
    need(oh.Magic == 0x10B, f"optional header magic {oh.Magic:#x}, not PE32 (0x10b)")
    need(fh.Characteristics & IMAGE_FILE_DLL, "not a DLL")
    need(fh.Characteristics & IMAGE_FILE_EXECUTABLE, "not marked executable")
    need(fh.Characteristics & IMAGE_FILE_32BIT, "not marked 32-bit")
    need(not fh.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, "marked as having its relocations stripped")
    need(oh.Subsystem == 2, f"subsystem {oh.Subsystem}, not the Windows GUI (2)")
    need((oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (4, 0),
         f"subsystem version {oh.MajorSubsystemVersion}.{oh.MinorSubsystemVersion}, not 4.0")
    need((oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (4, 0),
         f"OS version {oh.MajorOperatingSystemVersion}.{oh.MinorOperatingSystemVersion}, not 4.0")
    need(oh.FileAlignment == 512, f"file alignment {oh.FileAlignment}, not 512")
    need(oh.SectionAlignment == 4096, f"section alignment {oh.SectionAlignment}, not 4096")
    need(oh.ImageBase % 0x10000 == 0, f"image base {oh.ImageBase:#x} not on a 64 KB boundary")

    # [PE] gives only e_lfanew's place (0x3c), no alignment: this rule is the project's own.  The
    # loaders read the NT headers in place as the structures of winnt.h; on an 8-byte boundary
    # no field of them is read unaligned.
    need(pe.DOS_HEADER.e_lfanew % 8 == 0, f"e_lfanew {pe.DOS_HEADER.e_lfanew} is not a multiple of 8")
    # [Pietrek94]: the tools of the time always set NumberOfRvaAndSizes to 16; some readers
    # index the 16 entries without looking at the count.
    need(oh.NumberOfRvaAndSizes == DIRECTORIES and fh.SizeOfOptionalHeader == 96 + 8 * DIRECTORIES,
         f"NumberOfRvaAndSizes {oh.NumberOfRvaAndSizes} and optional header size {fh.SizeOfOptionalHeader},"
         f" not {DIRECTORIES} and {96 + 8 * DIRECTORIES}")
    # Fields the loaders of the time knew as reserved.  DllCharacteristics: [Pietrek94] finds it
    # always 0; its flags 0x40 (dynamic base), 0x100 (NX compatible) and 0x400 (no SEH) came
    # with Windows XP SP2 and later, and [PE] of 1999 defines none of them.  Win32VersionValue
    # (a reserved field in [PE] 6.0 and [Pietrek94]) and LoaderFlags (obsolete in [PE] 6.0):
    # later revisions of [PE] say of both "Reserved, must be zero".
    need(oh.DllCharacteristics == 0, f"DllCharacteristics {oh.DllCharacteristics:#06x}, not 0")
    need(oh.Reserved1 == 0, f"Win32VersionValue {oh.Reserved1:#x}, not 0")
    need(oh.LoaderFlags == 0, f"LoaderFlags {oh.LoaderFlags:#x}, not 0")
    # [PE]: the checksum is checked at load time for drivers, DLLs loaded at boot and DLLs of
    # critical processes; [Pietrek94]: otherwise ignored and left 0.  0 or the right sum, then:
    # a wrong one means a file changed after linking.
    if oh.CheckSum:
        right = pe.generate_checksum()
        need(oh.CheckSum == right, f"checksum {oh.CheckSum:#x}, neither 0 nor the file's {right:#x}")

    # The layout an old loader maps without questions: headers first, then the sections in
    # order of address, each where the alignments put it, and an image size that ends with them.
    header_bytes = pe.DOS_HEADER.e_lfanew + 4 + 20 + fh.SizeOfOptionalHeader + 40 * fh.NumberOfSections
    need(oh.SizeOfHeaders == align(header_bytes, oh.FileAlignment or 1),
         f"SizeOfHeaders {oh.SizeOfHeaders}, not {header_bytes} bytes of headers aligned")
    size = len(pe.__data__)
    end = oh.SizeOfHeaders
    next_rva = align(oh.SizeOfHeaders, oh.SectionAlignment or 1)
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode(errors="replace")
        need(s.VirtualAddress == next_rva, f"section {name} at {s.VirtualAddress:#x}, not {next_rva:#x}")
        next_rva = align(s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData), oh.SectionAlignment or 1)
        if s.SizeOfRawData:
            need(s.PointerToRawData % 512 == 0 and s.SizeOfRawData % 512 == 0,
                 f"section {name}'s file data is not in whole 512-byte units")
            need(s.PointerToRawData >= end, f"section {name}'s file data overlaps what comes before it")
            need(s.PointerToRawData + s.SizeOfRawData <= size, f"section {name}'s file data runs past the end of the file")
            end = s.PointerToRawData + s.SizeOfRawData
        ch = s.Characteristics
        need(ch & SCN_READ, f"section {name} is not readable")
        need(not (ch & SCN_WRITE and ch & (SCN_EXECUTE | SCN_CODE)), f"section {name} is both writable and executable")
    need(oh.SizeOfImage == next_rva, f"SizeOfImage {oh.SizeOfImage:#x}, not {next_rva:#x}")

    def section_of(rva):
        return next((s for s in pe.sections
                     if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)), None)

    def inside(rva, n):
        """The section that holds all n bytes from rva, or None."""
        s = section_of(rva)
        return s if s is not None and rva + n <= s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) else None

    entry = section_of(oh.AddressOfEntryPoint)
    need(entry is not None and entry.Characteristics & SCN_EXECUTE, "the entry point is not in executable code")

    dirs = list(oh.DATA_DIRECTORY)[:DIRECTORIES]
    dirs += [pefile.Structure(pefile.PE.__IMAGE_DATA_DIRECTORY_format__) for _ in range(DIRECTORIES - len(dirs))]
    for d in dirs[len(oh.DATA_DIRECTORY):]:  # entries the file does not have count as empty
        d.VirtualAddress = d.Size = 0

    def directory(name):
        return dirs[D["IMAGE_DIRECTORY_ENTRY_" + name]]

    for name in UNEXPECTED_DIRECTORIES:
        d = directory(name)
        need(d.VirtualAddress == 0 and d.Size == 0, f"has a {name} directory")
    # [PE], "Optional Header Data Directories": the tables are "all loaded into memory" with the
    # image and found by their RVA (the certificate table alone is a file offset, and there is
    # none).  A table that runs out of its section runs into zero fill or the next section.
    for index, d in enumerate(dirs):
        name = next((k[len("IMAGE_DIRECTORY_ENTRY_"):] for k, v in D.items()
                     if v == index and k.startswith("IMAGE_DIRECTORY_ENTRY_")), str(index))
        if d.Size and name not in UNEXPECTED_DIRECTORIES:
            need(inside(d.VirtualAddress, d.Size) is not None,
                 f"the {name} directory ({d.VirtualAddress:#x}, {d.Size} bytes) is not inside one section")

    relocs = directory("BASERELOC")
    need(relocs.Size > 0, "no base relocations")
    if relocs.Size and inside(relocs.VirtualAddress, relocs.Size):
        check_relocations(pe.get_data(relocs.VirtualAddress, relocs.Size), inside, need)

    found = {}
    for imp in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = imp.dll.decode(errors="replace")
        names = []
        for i in imp.imports:
            need(i.name, f"imports ordinal {i.ordinal} from {dll}, not a name")
            names.append((i.name or b"#%d" % (i.ordinal or 0)).decode(errors="replace"))
            # [PE], "Hint/Name Table": a pad byte puts each entry on an even boundary; the
            # loader reads the hint as a 16-bit word.
            if i.name:
                need(i.hint_name_table_rva % 2 == 0,
                     f"the hint/name entry of {i.name.decode(errors='replace')} at {i.hint_name_table_rva:#x} is not on an even address")
        found[dll] = sorted(names)
        # The loader writes the addresses in place; a 1998 loader does not unprotect them first.
        iat = section_of(imp.struct.FirstThunk)
        need(iat is not None and iat.Characteristics & SCN_WRITE,
             f"the import address table of {dll} is not in writable data")
        # [PE], "Import Directory Table": the first field is the import lookup table, which
        # keeps the names while the loader overwrites the address table ([Pietrek02]: some
        # linkers, Borland's, left it out, and such a file cannot be bound); the time stamp "is
        # set to zero until the image is bound", and a bound stamp tells the loader to take
        # the address table's contents as already resolved.
        need(imp.struct.OriginalFirstThunk != 0, f"the imports from {dll} have no import lookup table")
        need(imp.struct.TimeDateStamp == 0,
             f"the imports from {dll} have time stamp {imp.struct.TimeDateStamp:#x}, not 0 (unbound)")
    need(found == imports, f"imports {found}, not {imports}")

    exports = {}
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        for e in pe.DIRECTORY_ENTRY_EXPORT.symbols:
            if e.address:  # lld leaves the unused slot of ordinal 0 empty
                exports[e.name.decode(errors="replace") if e.name else f"#{e.ordinal}"] = e
        # [PE], "Export Name Pointer Table": the names "are ordered lexically to allow binary
        # searches", and the loader's GetProcAddress searches them so: one out of order is not found.
        ed = pe.DIRECTORY_ENTRY_EXPORT.struct
        names = [pe.get_string_at_rva(pe.get_dword_at_rva(ed.AddressOfNames + 4 * k))
                 for k in range(ed.NumberOfNames)]
        need(names == sorted(names), f"export names {[n.decode(errors='replace') for n in names]} are not in sorted order")
    need(sorted(exports) == sorted(RECORD_SIZES), f"exports {sorted(exports)}, not {sorted(RECORD_SIZES)}")
    for name, e in exports.items():
        need(e.forwarder is None, f"{name} is forwarded")
        s = section_of(e.address)
        need(s is not None and s.Characteristics & SCN_WRITE and not s.Characteristics & SCN_EXECUTE,
             f"{name} is not in writable data")
        if s is not None and name in RECORD_SIZES:
            need(e.address + RECORD_SIZES[name] <= s.VirtualAddress + s.Misc_VirtualSize,
                 f"{name} does not have its {RECORD_SIZES[name]} bytes inside its section")

    check_resources(pe, need)
    return failures


def check_relocations(data, inside, need):
    """The base relocation blocks, read from their bytes: [PE], ".reloc Section": each block (page
    RVA, block size, then 16-bit entries) "must start on a 32-bit boundary", so every block size
    is a multiple of 4, and they fill the directory exactly; each fixup patches 4 bytes that an
    i386 loader adds the base's move to, which must lie inside a section of the image."""
    at, kinds = 0, set()
    while at < len(data):
        if at + 8 > len(data):
            need(False, f"base relocation block at byte {at} of the directory is cut off")
            break
        page, size = struct.unpack_from("<II", data, at)
        if size < 8 or size % 4 or at + size > len(data):
            need(False, f"base relocation block at byte {at} (page {page:#x}) has size {size},"
                        " not a multiple of 4 of at least 8 inside the directory")
            break
        for (word,) in struct.iter_unpack("<H", data[at + 8:at + size]):
            kind, rva = word >> 12, page + (word & 0xFFF)
            kinds.add(kind)
            if kind == RELOC_HIGHLOW:
                need(inside(rva, 4) is not None, f"base relocation at {rva:#x} is not inside a section")
        at += size
    need(kinds <= {RELOC_ABSOLUTE, RELOC_HIGHLOW}, f"base relocation kinds {sorted(kinds)}, not only 0 and 3")


def check_resources(pe, need):
    """[Chen03]: Windows 95 converts the resource table to the 16-bit format: resource ids (of
    types and of resources) at most 32767, no named resources, and sizes scaled by one shift for
    the module (see pe.resource_unit)."""
    sizes = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []:
        for level, e in [("resource type", t)] + [("resource", r) for r in t.directory.entries]:
            if e.id is None:
                need(False, f"{level} named {str(e.name)!r}, not a number")
            else:
                need(e.id <= 0x7FFF, f"{level} id {e.id}, above 32767")
        for r in t.directory.entries:
            for lang in r.directory.entries:
                sizes.append((t.id, r.id, lang.id, lang.data.struct.Size))
    unit = resource_unit(size for *_, size in sizes)
    for kind, ident, lang, size in sizes:
        need(size % unit == 0, f"resource {ident} (type {kind}, language {lang:#x}) has {size} bytes,"
                               f" not a multiple of {unit}; the module holds a resource of 64 KB or more")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("file")
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    help="DLL:NAME,NAME - the module imports exactly these")
    a = ap.parse_args()
    failures = check(a.file, parse_imports(a.imports))
    for f in failures:
        print(f"{a.file}: {f}")
    return 1 if failures else 0


def parse_imports(specs):
    """{dll: sorted names} from DLL:NAME,NAME arguments."""
    imports = {}
    for arg in specs:
        dll, names = arg.split(":")
        imports[dll] = sorted(names.split(","))
    return imports


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks that a built module file keeps the loading contract of Windows 95/98 and NT 4,
reading it with pefile (Debian's python3-pefile), a PE reader that is not part of this project.

usage: check_contract.py FILE [--import DLL:NAME,NAME ...]

The contract: an i386 PE32 DLL for the Windows GUI subsystem 4.0 and OS 4.0, file alignment 512
and section alignment 4096, a consistent layout (headers, sections in order, image size),
base relocations of the one kind those loaders apply, no directory that an old loader does not
expect (TLS, load configuration, debug, bound or delayed imports, a certificate, a .NET
header), no section both writable and executable, code that is not writable, no imports but
the given ones (by name), and exports exactly Linkage and ImportTable, by name, in writable
data.  Prints one line per broken rule and exits 1 if any is broken.
"""
import argparse
import sys

import pefile

D = pefile.DIRECTORY_ENTRY
SCN_CODE, SCN_EXECUTE, SCN_READ, SCN_WRITE = 0x20, 0x20000000, 0x40000000, 0x80000000
IMAGE_FILE_RELOCS_STRIPPED, IMAGE_FILE_EXECUTABLE, IMAGE_FILE_32BIT, IMAGE_FILE_DLL = 0x1, 0x2, 0x100, 0x2000
# Base relocation kinds: 0 is the padding entry that ends a block on a 4-byte boundary, 3 the
# 32-bit address; nothing else has a meaning in an i386 image.
RELOC_ABSOLUTE, RELOC_HIGHLOW = 0, 3
UNEXPECTED_DIRECTORIES = ("EXCEPTION", "SECURITY", "DEBUG", "COPYRIGHT", "GLOBALPTR", "TLS",
                          "LOAD_CONFIG", "BOUND_IMPORT", "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED")
RECORD_SIZES = {"Linkage": 32, "ImportTable": 16}


def align(n, to):
    return (n + to - 1) // to * to


def check(path, imports):
    failures = []

    def need(ok, what):
        if not ok:
            failures.append(what)

    try:
        pe = pefile.PE(path)
    except pefile.PEFormatError as e:
        return [f"not a PE file: {e}"]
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

    entry = section_of(oh.AddressOfEntryPoint)
    need(entry is not None and entry.Characteristics & SCN_EXECUTE, "the entry point is not in executable code")

    dirs = oh.DATA_DIRECTORY
    for name in UNEXPECTED_DIRECTORIES:
        d = dirs[D["IMAGE_DIRECTORY_ENTRY_" + name]]
        need(d.VirtualAddress == 0 and d.Size == 0, f"has a {name} directory")

    relocs = dirs[D["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    need(relocs.Size > 0 and getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None), "no base relocations")
    kinds = {e.type for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for e in block.entries}
    need(kinds <= {RELOC_ABSOLUTE, RELOC_HIGHLOW}, f"base relocation kinds {sorted(kinds)}, not only 0 and 3")

    found = {}
    for imp in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = []
        for i in imp.imports:
            need(i.name, f"imports ordinal {i.ordinal} from {imp.dll.decode()}, not a name")
            names.append((i.name or b"#%d" % (i.ordinal or 0)).decode())
        found[imp.dll.decode()] = sorted(names)
        # The loader writes the addresses in place; a 1998 loader does not unprotect them first.
        iat = section_of(imp.struct.FirstThunk)
        need(iat is not None and iat.Characteristics & SCN_WRITE,
             f"the import address table of {imp.dll.decode()} is not in writable data")
    need(found == imports, f"imports {found}, not {imports}")

    exports = {}
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        for e in pe.DIRECTORY_ENTRY_EXPORT.symbols:
            if e.address:  # lld leaves the unused slot of ordinal 0 empty
                exports[e.name.decode() if e.name else f"#{e.ordinal}"] = e
    need(sorted(exports) == sorted(RECORD_SIZES), f"exports {sorted(exports)}, not {sorted(RECORD_SIZES)}")
    for name, e in exports.items():
        need(e.forwarder is None, f"{name} is forwarded")
        s = section_of(e.address)
        need(s is not None and s.Characteristics & SCN_WRITE and not s.Characteristics & SCN_EXECUTE,
             f"{name} is not in writable data")
        if s is not None and name in RECORD_SIZES:
            need(e.address + RECORD_SIZES[name] <= s.VirtualAddress + s.Misc_VirtualSize,
                 f"{name} does not have its {RECORD_SIZES[name]} bytes inside its section")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("file")
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    help="DLL:NAME,NAME - the module imports exactly these")
    a = ap.parse_args()
    imports = {}
    for arg in a.imports:
        dll, names = arg.split(":")
        imports[dll] = sorted(names.split(","))
    failures = check(a.file, imports)
    for f in failures:
        print(f"{a.file}: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""contract_faults.py pitchnudge=FILE modeplate=FILE altiscope=FILE: the loading-contract check
against copies of good modules, each with one fault an old loader would choke on or that breaks
a rule of the contract (pitchnudge for most; modeplate, the one with imports, for the import
rules; altiscope, the one with a resource of 64 KB or more, for Windows 95's resource sizes).

Each module itself must pass, and so must the variants that the rules allow (a right checksum);
each faulty copy must fail with the message that names its fault; and files that cannot be read
through get lines of their own and exit 1 from the command line, never a traceback.
"""
import os
import struct
import subprocess
import sys
import tempfile

import pefile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
CHECK_CONTRACT = os.path.join(TOOLS, "check_contract.py")
sys.path.insert(0, TOOLS)
import check_contract  # noqa: E402

# The imports each module has.
IMPORTS = {"pitchnudge": {}, "altiscope": {}, "modeplate": {"decelunit.GAU": ["ab_in_use", "autobrakes"]}}


def section(pe, name):
    return next(s for s in pe.sections if s.Name.rstrip(b"\0") == name)


def set_directory(index, rva=0x1000, size=0x40):
    def fault(pe):
        d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        d.VirtualAddress, d.Size = rva, size
    return fault


def rename_export(old, new):
    def fault(pe):
        e = next(e for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == old)
        pe.set_bytes_at_offset(e.name_offset, new)
    return fault


def field(obj, name, value):
    def fault(pe):
        setattr(obj(pe), name, value(getattr(obj(pe), name)) if callable(value) else value)
    return fault


def fh(pe):
    return pe.FILE_HEADER


def oh(pe):
    return pe.OPTIONAL_HEADER


def lfanew(to):
    """The PE headers moved to file offset `to` (from 72, into the fill after them)."""
    def fault(pe):
        data = bytearray(pe.write())
        at = pe.DOS_HEADER.e_lfanew
        end = at + 4 + 20 + pe.FILE_HEADER.SizeOfOptionalHeader + 40 * pe.FILE_HEADER.NumberOfSections
        headers = bytes(data[at:end])
        data[at:end] = bytes(end - at)
        data[to:to + len(headers)] = headers
        struct.pack_into("<I", data, 0x3C, to)
        return bytes(data)
    return fault


def reloc_block(field_name, change):
    """A field of the first base relocation block's head (VirtualAddress: its page, SizeOfBlock)."""
    def fault(pe):
        head = pe.DIRECTORY_ENTRY_BASERELOC[0].struct
        setattr(head, field_name, change(getattr(head, field_name)))
    return fault


def import_field(name, value):
    def fault(pe):
        setattr(pe.DIRECTORY_ENTRY_IMPORT[0].struct, name, value)
    return fault


def odd_hint_name(pe):
    """The first hint/name entry that is followed by a pad byte moved one byte up, and both of
    its thunks pointed at it."""
    imp = pe.DIRECTORY_ENTRY_IMPORT[0]
    k, i = next((k, i) for k, i in enumerate(imp.imports) if (2 + len(i.name) + 1) % 2)
    entry = pe.get_data(i.hint_name_table_rva, 2 + len(i.name) + 1)
    pe.set_bytes_at_rva(i.hint_name_table_rva, b"\0" + entry)
    i.struct_table.AddressOfData = i.hint_name_table_rva + 1  # the lookup table, as pefile read it
    pe.set_dword_at_rva(imp.struct.FirstThunk + 4 * k, i.hint_name_table_rva + 1)


def swap_export_names(pe):
    """The name pointers (and the ordinals beside them) of the first two exports swapped."""
    ed = pe.DIRECTORY_ENTRY_EXPORT.struct
    names = [pe.get_dword_at_rva(ed.AddressOfNames + 4 * k) for k in range(2)]
    ordinals = [pe.get_word_at_rva(ed.AddressOfNameOrdinals + 2 * k) for k in range(2)]
    for k in range(2):
        pe.set_dword_at_rva(ed.AddressOfNames + 4 * k, names[1 - k])
        pe.set_word_at_rva(ed.AddressOfNameOrdinals + 2 * k, ordinals[1 - k])


def resource_entry(level, field_name, change):
    """A field of the first resource's entry: its type's (level 0), its own (1) or its data's (2)."""
    def fault(pe):
        t = pe.DIRECTORY_ENTRY_RESOURCE.entries[0]
        r = t.directory.entries[0]
        target = (t.struct, r.struct, r.directory.entries[0].data.struct)[level]
        setattr(target, field_name, change(getattr(target, field_name)))
    return fault


def right_checksum(pe):
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()


def file_data(name, field_name, by):
    """Section `name`'s file offset or size (PointerToRawData, SizeOfRawData) moved by `by` bytes,
    off the 512-byte grid, the other left whole; a unit of fill after the end keeps the last
    section's data inside the file."""
    def fault(pe):
        s = section(pe, name)
        setattr(s, field_name, getattr(s, field_name) + by)
        return pe.write() + bytes(512)
    return fault


def read_only_iat(pe):
    """The import address table copied into the fill at the end of the code section, as if the
    linker had left it in read-only memory, and the imports pointed at the copy."""
    imp = pe.DIRECTORY_ENTRY_IMPORT[0]
    size = 4 * (len(imp.imports) + 1)
    text = section(pe, b".text")
    at = text.VirtualAddress + text.SizeOfRawData - size
    pe.set_bytes_at_rva(at, pe.get_data(imp.struct.FirstThunk, size))
    imp.struct.FirstThunk = at




D = pefile.DIRECTORY_ENTRY
# (what is wrong, the module it is made in, how to make it so (a function that changes the
# module, or returns the file's bytes), the message the check must give; the imports the check is
# told of, if not the module's own)
CASES = [
    ("an x64 machine", "pitchnudge", field(fh, "Machine", 0x8664), "machine 0x8664, not i386", None),
    ("not a DLL", "pitchnudge", field(fh, "Characteristics", lambda c: c & ~0x2000), "not a DLL", None),
    ("relocations stripped", "pitchnudge", field(fh, "Characteristics", lambda c: c | 0x1), "relocations stripped", None),
    ("a console subsystem", "pitchnudge", field(oh, "Subsystem", 3), "subsystem 3, not the Windows GUI", None),
    ("subsystem 5.0", "pitchnudge", field(oh, "MajorSubsystemVersion", 5), "subsystem version 5.0, not 4.0", None),
    ("OS 6.0", "pitchnudge", field(oh, "MajorOperatingSystemVersion", 6), "OS version 6.0, not 4.0", None),
    ("file alignment 4096", "pitchnudge", field(oh, "FileAlignment", 4096), "file alignment 4096, not 512", None),
    ("section alignment 512", "pitchnudge", field(oh, "SectionAlignment", 512), "section alignment 512, not 4096", None),
    ("an image size one page short", "pitchnudge", field(oh, "SizeOfImage", lambda n: n - 0x1000), "SizeOfImage", None),
    ("headers said to be larger", "pitchnudge", field(oh, "SizeOfHeaders", lambda n: n + 512), "SizeOfHeaders", None),
    ("a section's file offset alone off the 512-byte grid", "pitchnudge", file_data(b".reloc", "PointerToRawData", 16),
     "section .reloc's file data is not in whole 512-byte units", None),
    ("a section's file size alone off the 512-byte grid", "pitchnudge", file_data(b".text", "SizeOfRawData", -16),
     "section .text's file data is not in whole 512-byte units", None),
    ("executable records", "pitchnudge", lambda pe: setattr(section(pe, b".data"), "Characteristics",
                                                            section(pe, b".data").Characteristics | 0x20000000),
     "section .data is both writable and executable", None),
    ("writable code", "pitchnudge", lambda pe: setattr(section(pe, b".text"), "Characteristics",
                                                       section(pe, b".text").Characteristics | 0x80000000),
     "section .text is both writable and executable", None),
    ("a debug directory", "pitchnudge", set_directory(D["IMAGE_DIRECTORY_ENTRY_DEBUG"], size=28), "has a DEBUG directory", None),
    ("a TLS directory", "pitchnudge", set_directory(D["IMAGE_DIRECTORY_ENTRY_TLS"], size=24), "has a TLS directory", None),
    ("a load configuration", "pitchnudge", set_directory(D["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]), "has a LOAD_CONFIG directory", None),
    ("delayed imports", "pitchnudge", set_directory(D["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]), "has a DELAY_IMPORT directory", None),
    ("no relocations", "pitchnudge", set_directory(D["IMAGE_DIRECTORY_ENTRY_BASERELOC"], 0, 0), "no base relocations", None),
    ("an export of a third name", "pitchnudge", rename_export(b"Linkage", b"Linkagf"), "exports ['ImportTable', 'Linkagf']", None),
    ("a missing import", "pitchnudge", lambda pe: None, "imports {}, not {'decelunit.GAU': ['autobrakes']}",
     {"decelunit.GAU": ["autobrakes"]}),
    # The header fields of the time, and the check's own footing.
    ("e_lfanew at 76", "pitchnudge", lfanew(76), "e_lfanew 76 is not a multiple of 8", None),
    ("a data directory table of 10 entries", "pitchnudge", field(oh, "NumberOfRvaAndSizes", 10),
     "NumberOfRvaAndSizes 10 and optional header size 224, not 16 and 224", None),
    ("lld's DllCharacteristics", "pitchnudge", field(oh, "DllCharacteristics", 0x540), "DllCharacteristics 0x0540, not 0", None),
    ("a Win32VersionValue", "pitchnudge", field(oh, "Reserved1", 4), "Win32VersionValue 0x4, not 0", None),
    ("LoaderFlags", "pitchnudge", field(oh, "LoaderFlags", 1), "LoaderFlags 0x1, not 0", None),
    ("a wrong checksum", "pitchnudge", field(oh, "CheckSum", 0x1234), "checksum 0x1234, neither 0 nor the file's 0x", None),
    ("an export directory past its section", "pitchnudge",
     lambda pe: setattr(oh(pe).DATA_DIRECTORY[D["IMAGE_DIRECTORY_ENTRY_EXPORT"]], "Size", 0x1000),
     "the EXPORT directory (0x", None),
    # Base relocations.
    ("a relocation block of 2 bytes more", "pitchnudge", reloc_block("SizeOfBlock", lambda n: n + 2),
     "base relocation block at byte 0 (page 0x1000) has size ", None),
    ("relocations for a page outside the image", "pitchnudge", reloc_block("VirtualAddress", lambda _: 0x100000),
     "base relocation at 0x100", None),
    # Imports.
    ("imports without a lookup table", "modeplate", import_field("OriginalFirstThunk", 0),
     "the imports from decelunit.GAU have no import lookup table", None),
    ("bound imports", "modeplate", import_field("TimeDateStamp", 0x35000000),
     "the imports from decelunit.GAU have time stamp 0x35000000, not 0 (unbound)", None),
    ("a hint/name entry at an odd address", "modeplate", odd_hint_name, "the hint/name entry of autobrakes at 0x", None),
    ("an import address table in read-only memory", "modeplate", read_only_iat,
     "the import address table of decelunit.GAU is not in writable data", None),
    # Exports.
    ("export names out of order", "pitchnudge", swap_export_names,
     "export names ['Linkage', 'ImportTable'] are not in sorted order", None),
    # Resources, as Windows 95 converts them.
    ("a resource id of 32768", "pitchnudge", resource_entry(1, "Name", lambda _: 0x8000), "resource id 32768, above 32767", None),
    ("a resource type id of 40000", "pitchnudge", resource_entry(0, "Name", lambda _: 40000),
     "resource type id 40000, above 32767", None),
    ("a named resource", "pitchnudge", resource_entry(1, "Name", lambda _: 0x80000000), "resource named '', not a number", None),
    ("a resource 8 bytes short of 16 beside one of 64 KB", "altiscope", resource_entry(2, "Size", lambda n: n - 8),
     "resource 4096 (type 2, language 0x409) has 92872 bytes, not a multiple of 16", None),
]

# Variants the rules allow: each must pass.
GOOD = [
    ("a right checksum", "pitchnudge", right_checksum),
]

# Files the command line must refuse with exit 1 and lines of its own on standard output, nothing
# on standard error (no traceback): (what, the module it is made from, how, its lines if known).
REFUSED = [
    ("a data directory table of 10 entries", "pitchnudge", field(oh, "NumberOfRvaAndSizes", 10),
     ["NumberOfRvaAndSizes 10 and optional header size 224, not 16 and 224"]),
    ("a file cut off in its data directory table", "pitchnudge", lambda pe: pe.write()[:300], None),
    ("a file cut inside the resources", "altiscope", lambda pe: pe.write()[:5000], None),
    ("text", "pitchnudge", lambda pe: b"This is a text file, not a Windows DLL.\n", None),
]


def make_copy(module, make, path):
    pe = pefile.PE(module)
    data = make(pe)
    if data is None:
        data = pe.write()
    with open(path, "wb") as f:
        f.write(data)


def main():
    modules = dict(arg.split("=", 1) for arg in sys.argv[1:])
    broken = []
    for name, path in modules.items():
        own = check_contract.check(path, IMPORTS[name])
        if own:
            broken.append(f"{name} itself fails: {own}")
    with tempfile.TemporaryDirectory() as tmp:
        for i, (what, module, make) in enumerate(GOOD):
            path = os.path.join(tmp, f"good{i}.gau")
            make_copy(modules[module], make, path)
            failures = check_contract.check(path, IMPORTS[module])
            print(f"{'ok' if not failures else 'REFUSED'} {what}: {failures}")
            if failures:
                broken.append(f"{what}: expected no failure, got {failures}")
        for i, (what, module, make, message, imports) in enumerate(CASES):
            path = os.path.join(tmp, f"case{i}.gau")
            make_copy(modules[module], make, path)
            failures = check_contract.check(path, IMPORTS[module] if imports is None else imports)
            hit = [f for f in failures if message in f]
            print(f"{'ok' if hit else 'MISSED'} {what}: {hit[0] if hit else failures}")
            if not hit:
                broken.append(f"{what}: expected a failure containing {message!r}, got {failures}")
        for i, (what, module, make, lines) in enumerate(REFUSED):
            path = os.path.join(tmp, f"refused{i}.gau")
            make_copy(modules[module], make, path)
            run = subprocess.run([sys.executable, CHECK_CONTRACT, path], capture_output=True, text=True)
            got = run.stdout.splitlines()
            ok = (run.returncode == 1 and not run.stderr and got and all(g.startswith(path + ": ") for g in got)
                  and (lines is None or got == [f"{path}: {line}" for line in lines]))
            print(f"{'ok' if ok else 'WRONG'} {what}: exit {run.returncode}, {got}")
            if not ok:
                broken.append(f"{what}: expected exit 1 with {lines or 'lines'} on standard output alone,"
                              f" got exit {run.returncode}, {got}, standard error {run.stderr!r}")
    for b in broken:
        print(b, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""contract_faults.py MODULE: the loading-contract check against copies of a good module, each
with one fault an old loader would choke on or that breaks a rule of the contract.

The module itself must pass; each faulty copy must fail with the message that names its fault.
"""
import os
import struct
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import check_contract  # noqa: E402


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


D = pefile.DIRECTORY_ENTRY
# (what is wrong, how to make it so, the message the check must give; extra --import specs)
CASES = [
    ("an x64 machine", field(fh, "Machine", 0x8664), "machine 0x8664, not i386", {}),
    ("not a DLL", field(fh, "Characteristics", lambda c: c & ~0x2000), "not a DLL", {}),
    ("relocations stripped", field(fh, "Characteristics", lambda c: c | 0x1), "relocations stripped", {}),
    ("a console subsystem", field(oh, "Subsystem", 3), "subsystem 3, not the Windows GUI", {}),
    ("subsystem 5.0", field(oh, "MajorSubsystemVersion", 5), "subsystem version 5.0, not 4.0", {}),
    ("OS 6.0", field(oh, "MajorOperatingSystemVersion", 6), "OS version 6.0, not 4.0", {}),
    ("file alignment 4096", field(oh, "FileAlignment", 4096), "file alignment 4096, not 512", {}),
    ("section alignment 512", field(oh, "SectionAlignment", 512), "section alignment 512, not 4096", {}),
    ("an image size one page short", field(oh, "SizeOfImage", lambda n: n - 0x1000), "SizeOfImage", {}),
    ("headers said to be larger", field(oh, "SizeOfHeaders", lambda n: n + 512), "SizeOfHeaders", {}),
    ("executable records", lambda pe: setattr(section(pe, b".data"), "Characteristics",
                                              section(pe, b".data").Characteristics | 0x20000000),
     "section .data is both writable and executable", {}),
    ("writable code", lambda pe: setattr(section(pe, b".text"), "Characteristics",
                                         section(pe, b".text").Characteristics | 0x80000000),
     "section .text is both writable and executable", {}),
    ("a debug directory", set_directory(D["IMAGE_DIRECTORY_ENTRY_DEBUG"], size=28), "has a DEBUG directory", {}),
    ("a TLS directory", set_directory(D["IMAGE_DIRECTORY_ENTRY_TLS"], size=24), "has a TLS directory", {}),
    ("a load configuration", set_directory(D["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]), "has a LOAD_CONFIG directory", {}),
    ("delayed imports", set_directory(D["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]), "has a DELAY_IMPORT directory", {}),
    ("no relocations", set_directory(D["IMAGE_DIRECTORY_ENTRY_BASERELOC"], 0, 0), "no base relocations", {}),
    ("an export of a third name", rename_export(b"Linkage", b"Linkagf"), "exports ['ImportTable', 'Linkagf']", {}),
    ("a missing import", lambda pe: None, "imports {}, not {'decelunit.GAU': ['autobrakes']}",
     {"decelunit.GAU": ["autobrakes"]}),
]


def main():
    module = sys.argv[1]
    broken = []
    own = check_contract.check(module, {})
    if own:
        broken.append(f"the module itself fails: {own}")
    with tempfile.TemporaryDirectory() as tmp:
        for i, (what, make, message, imports) in enumerate(CASES):
            pe = pefile.PE(module)
            make(pe)
            path = os.path.join(tmp, f"case{i}.gau")
            pe.write(path)
            failures = check_contract.check(path, imports)
            hit = [f for f in failures if message in f]
            print(f"{'ok' if hit else 'MISSED'} {what}: {hit[0] if hit else failures}")
            if not hit:
                broken.append(f"{what}: expected a failure containing {message!r}, got {failures}")
    for b in broken:
        print(b, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())

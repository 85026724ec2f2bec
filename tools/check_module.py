#!/usr/bin/python3
"""Checks a built gauge module file against what a Windows 95/98 loader and the panel host need,
reading it with pefile (Debian's python3-pefile), a PE reader that is not part of this project.

usage: check_module.py FILE [--import DLL:NAME,NAME] [--bitmap ID:WxH:BITS ...] [--bitmaps LIST]
                            [--language LANGID] [--product NAME | --no-version]
                            --linkage two|one
Prints one line per failed check and exits 1 if any failed.
"""
import argparse
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_contract  # noqa: E402
from pe import SCN_EXECUTE  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--import", dest="imports", action="append", default=[],
                    help="DLL:NAME,NAME - the module imports exactly these")
    ap.add_argument("--bitmap", action="append", default=[], help="ID:WxH:BITS")
    ap.add_argument("--bitmaps", help="a file of lines ID WxH:BITS, as the gauge's painter lists what it painted")
    ap.add_argument("--language", type=lambda s: int(s, 0), required=True)
    ap.add_argument("--product")
    ap.add_argument("--no-version", action="store_true")
    ap.add_argument("--linkage", choices=("two", "one"), required=True,
                    help="Linkage names two distinct module routines (init, deinit), or one for both")
    a = ap.parse_args()

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    # The loading contract (machine, headers, layout, relocations, imports, exports, Windows 95's
    # resource rules) is check_contract's; a file that fails it is not read further.
    failures += check_contract.check(a.file, check_contract.parse_imports(a.imports))
    if failures:
        for f in failures:
            print(f"{a.file}: {f}")
        return 1
    pe = pefile.PE(a.file)
    oh = pe.OPTIONAL_HEADER

    def code_at(va):
        rva = va - oh.ImageBase
        s = next((s for s in pe.sections if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)), None)
        return s is not None and s.Characteristics & SCN_EXECUTE

    # Linkage: id 0x13, then the module init and deinit routines, which the host calls at load and
    # unload; both lie in code, and they are two routines or one named twice as the gauge says.
    linkage = next(e.address for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b"Linkage")
    linkage_id, init, deinit = (pe.get_dword_at_rva(linkage + 4 * i) for i in range(3))
    check(linkage_id == 0x13, f"Linkage id {linkage_id:#x}, not 0x13")
    check(code_at(init) and code_at(deinit), f"Linkage's init {init:#x} or deinit {deinit:#x} is not in code")
    if a.linkage == "two":
        check(init != deinit, f"Linkage names one routine ({init:#x}) for init and deinit, not two")
    else:
        check(init == deinit, f"Linkage names two routines ({init:#x}, {deinit:#x}), not one for init and deinit")

    # Resources: type -> id -> language -> data.
    res = {}
    top = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for t in top:
        for r in t.directory.entries:
            for lang in r.directory.entries:
                res.setdefault(t.id, {}).setdefault(r.id, {})[lang.id] = lang.data.struct
    RT_BITMAP, RT_VERSION = 2, 16
    check(set(res) <= {RT_BITMAP, RT_VERSION}, f"resource types {sorted(res)} beyond bitmaps and version")

    bitmaps = res.get(RT_BITMAP, {})
    expected_ids = set()
    if a.bitmaps:
        a.bitmap += [":".join(line.split()) for line in open(a.bitmaps) if line.strip()]
    for arg in a.bitmap:
        ident, size, bits = arg.split(":")
        ident = int(ident, 0)
        w, h = (int(v) for v in size.split("x"))
        bits = int(bits)
        expected_ids.add(ident)
        langs = bitmaps.get(ident)
        if not langs:
            failures.append(f"bitmap {ident:#x} missing")
            continue
        check(list(langs) == [a.language], f"bitmap {ident:#x} languages {[hex(l) for l in langs]}")
        entry = next(iter(langs.values()))
        blob = pe.get_data(entry.OffsetToData, entry.Size)
        (size_, bw, bh, planes, bc, comp, _img, _x, _y, used, _imp) = struct.unpack_from("<IiiHHIIiiII", blob)
        check(size_ == 40, f"bitmap {ident:#x}: header size {size_}")
        check((bw, abs(bh)) == (w, h), f"bitmap {ident:#x}: {bw}x{abs(bh)}, expected {w}x{h}")
        check(planes == 1 and bc == bits and comp == 0,
              f"bitmap {ident:#x}: planes {planes}, {bc} bits, compression {comp}; expected {bits} bits uncompressed")
        colours = (used or 256) if bc == 8 else used
        if bits == 8:
            check(colours == 256, f"bitmap {ident:#x}: palette of {colours} colours, not 256")
        stride = (bw * bc // 8 + 3) & ~3
        check(len(blob) >= 40 + colours * 4 + stride * abs(bh), f"bitmap {ident:#x}: pixel data cut short")
    check(set(bitmaps) == expected_ids,
          f"bitmaps {sorted(hex(i) for i in bitmaps)}, expected {sorted(hex(i) for i in expected_ids)}")

    versions = res.get(RT_VERSION, {})
    if a.no_version:
        check(not versions, "has a version resource")
    else:
        check(list(versions) == [1] and list(versions[1]) == [1033],
              f"version resource ids/languages {[(i, list(l)) for i, l in versions.items()]}, expected id 1 language 1033")
        ff = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
        check(ff is not None, "no fixed file info")
        if ff:
            check((ff.FileVersionMS, ff.FileVersionLS, ff.ProductVersionMS, ff.ProductVersionLS) == (0x10000, 0, 0x10000, 0),
                  "file or product version is not 1.0.0.0")
            check((ff.FileFlags, ff.FileOS, ff.FileType, ff.FileSubtype) == (0, 0x10004, 1, 0),
                  f"flags/OS/type/subtype {ff.FileFlags:#x}/{ff.FileOS:#x}/{ff.FileType}/{ff.FileSubtype}")
        strings, translations = {}, []
        for info in pe.FileInfo[0] if hasattr(pe, "FileInfo") else []:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            elif info.Key == b"VarFileInfo":
                for var in info.Var:
                    translations += [v.decode() if isinstance(v, bytes) else v for v in var.entry.values()]
        check(list(strings) == ["040904b0"], f"string tables {list(strings)}, expected 040904b0")
        table = strings.get("040904b0", {})
        for key, value in (("FileDescription", "Flight Simulator 98 Gauge"), ("FileVersion", "1.0.0"),
                           ("ProductName", a.product), ("ProductVersion", "1.0.0")):
            check(table.get(key) == value, f"{key} {table.get(key)!r}, expected {value!r}")
        for key in ("CompanyName", "LegalCopyright"):
            check(table.get(key), f"{key} is empty")
        check(translations == ["0x0409 0x04b0"], f"translation {translations}")

    for f in failures:
        print(f"{a.file}: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

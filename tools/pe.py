"""What the build's steps (short_stub.py, pad_resources.py) and the module checkers
(check_contract.py, check_module.py, check_relocations.py, size-report) read of a PE file alike:
its section flags, its base relocation kinds, its alignment, and the size unit Windows 95 holds
every resource of a module to.  Plain Python, no pefile: the build's steps run without it.

The sources, as check_contract.py names them:
  [PE]      Microsoft Portable Executable and Common Object File Format Specification
  [Chen03]  Raymond Chen, "Limitations on DLL resources in Windows 95", The Old New Thing,
            7 August 2003
"""

# Section flags [PE], "Section Flags": holds code, executable, readable, writable.
SCN_CODE, SCN_EXECUTE, SCN_READ, SCN_WRITE = 0x20, 0x20000000, 0x40000000, 0x80000000
# Base relocation kinds [PE], ".reloc Section": 0 is the padding entry that ends a block on a 4-byte
# boundary, 3 the 32-bit address; nothing else has a meaning in an i386 image.
RELOC_ABSOLUTE, RELOC_HIGHLOW = 0, 3


def align(n, to):
    return (n + to - 1) // to * to


def resource_unit(sizes):
    """What every resource size of a module must be a multiple of for Windows 95 [Chen03]: 1 while
    all resources are below 64 KB; else 16, which keeps the bytes under any shift up to 4 (the
    largest resource below 1 MB), or the scale itself for larger ones."""
    largest = max(sizes, default=0)
    if largest < 0x10000:
        return 1
    shift = 0
    while largest >> shift > 0xFFFF:
        shift += 1
    return max(16, 1 << shift)

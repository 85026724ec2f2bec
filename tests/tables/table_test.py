#!/usr/bin/python3
"""table_test.py: the table reader on tables of every shape, well formed and not: the cells it
reads, or the line it refuses them with; and `content` on the bytes a cell stands for.
Prints one line per case that differs; exits 1 if any did."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402
from checks import Checks  # noqa: E402

# A table's text, and the (cells, note) of its rows, or the end of the line it is refused with.
TABLES = [
    ("a b\n1 2\n", [(["1", "2"], "")]),
    ("# a comment\n\na b   # the columns\n 1   \"two words\"  # a note\n", [(["1", "two words"], "a note")]),
    ('a b\n"say \\"hi\\"" x\n', [(['say "hi"', "x"], "")]),
    ('a b\n"^\\(x\\)\\.$" "ends in \\\\"\n', [(["^\\(x\\)\\.$", "ends in \\\\"], "")]),
    ('a b\n"" "#not a note"\n', [(["", "#not a note"], "")]),
    ("a b\nx#y z\n", [(["x#y", "z"], "")]),
    ("a b\n1 2 3\n", ":2: 3 words for the 2 columns a b"),
    ("a b\n1\n", ":2: 1 words for the 2 columns a b"),
    ('a b\n"open 2\n', ':2: a quote left open or inside the word "open'),
    ('a b\nin"side 2\n', ':2: a quote left open or inside the word in"side'),
    ("a a\n1 2\n", ":1: a column named twice"),
    ("# only a comment\na b\n", ": no rows"),
]

# A cell, and the bytes it stands for, or the end of the message it is refused with.
CONTENTS = [
    ("plain text", b"plain text"),
    ("a\\nb\\r\\tc", b"a\nb\r\tc"),
    ("\\x00\\xff\\x7F", b"\x00\xff\x7f"),
    ("caf\\u00e9 é ✈", "café é ✈".encode("utf-8")),
    ("\\\\ and \\\"", b'\\ and "'),
    ("\\(ab\\)*3-", b"ababab-"),
    ("\\(a\\(b\\)*2\\)*2", b"abbabb"),
    ("\\(x\\)*0", b""),
    ("\\q", ": a backslash at column 1 starts no escape the table knows"),
    ("ab\\x4", ": a backslash at column 3 starts no escape the table knows"),
    ("\\(open", ": a \\( is not closed"),
    ("x\\)*2", ": \\) at column 2 closes no \\("),
]


def read_text(text):
    with tempfile.NamedTemporaryFile("w", suffix=".table", delete=False, encoding="utf-8") as f:
        f.write(text)
    try:
        return [(list(row.cells.values()), row.note) for row in table.read(f.name)[1]]
    except table.TableError as e:
        return str(e)[len(f.name):]
    finally:
        os.unlink(f.name)


def content(cell):
    try:
        return table.content(cell, "")
    except table.TableError as e:
        return str(e)


def main():
    checks = Checks()
    for text, want in TABLES:
        got = read_text(text)
        checks.check(got == want, "table %r: read %r, expected %r" % (text, got, want))
    for cell, want in CONTENTS:
        got = content(cell)
        checks.check(got == want, "content %r: %r, expected %r" % (cell, got, want))
    print("%d cases, %d differ" % (len(TABLES) + len(CONTENTS), len(checks.failures)))
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())

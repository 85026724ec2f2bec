"""The one reader of the tests' tables (*.table): the values a test holds a gauge to, written once.

A table is text: a word that starts with `#` starts a comment, blank lines do not count, the
first other line names the columns, and every further line is a row with one word a column.  A
word in double quotes may hold blanks, and \" a quote; every other backslash stays as written (a
regular expression keeps its own).  A row's trailing comment is kept as its note.  A table that
cannot be read stops the reader with `FILE:LINE: what is wrong`.

A cell that stands for the bytes of a file is read by `content`.
"""
import os
import re

WORD = re.compile(r'"((?:[^"\\]|\\.)*)"|(#.*)|(\S+)')
QUOTE = re.compile(r'\\(.)')
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class TableError(Exception):
    pass


class Row:
    def __init__(self, path, line, cells, note):
        self.path, self.line, self.cells, self.note = path, line, cells, note

    def __getitem__(self, column):
        return self.cells[column]

    def where(self):
        """FILE:LINE of the row, FILE from the project's root: what a failure names."""
        return "%s:%d" % (os.path.relpath(self.path, ROOT), self.line)


def words(text, where):
    out, note = [], ""
    for m in WORD.finditer(text):
        if m.group(2) is not None:
            note = m.group(2)[1:].strip()
            break
        if m.group(1) is not None:
            out.append(QUOTE.sub(lambda e: e.group(1) if e.group(1) == '"' else e.group(0), m.group(1)))
        else:
            out.append(m.group(3))
        if m.group(3) is not None and '"' in m.group(3):
            raise TableError("%s: a quote left open or inside the word %s" % (where, m.group(3)))
    return out, note


def read(path):
    """The columns and the rows of the table at `path`."""
    columns, rows = None, []
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            where = "%s:%d" % (path, number)
            cells, note = words(text, where)
            if not cells:
                continue
            if columns is None:
                if len(set(cells)) != len(cells):
                    raise TableError("%s: a column named twice" % where)
                columns = cells
            elif len(cells) != len(columns):
                raise TableError("%s: %d words for the %d columns %s" % (where, len(cells), len(columns),
                                                                          " ".join(columns)))
            else:
                rows.append(Row(path, number, dict(zip(columns, cells)), note))
    if not rows:
        raise TableError("%s: no rows" % path)
    return columns, rows


def column(path, name, kind=str):
    """One column of a table, in row order, each cell made `kind`."""
    columns, rows = read(path)
    if name not in columns:
        raise TableError("%s: no column %s" % (path, name))
    return [kind(row[name]) for row in rows]


ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", "\\": b"\\", '"': b'"'}
ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]{2}|u[0-9A-Fa-f]{4}|\)\*[0-9]+|[nrt\\"(])|\\')


def content(cell, where="content"):
    """The bytes a cell stands for: its text as UTF-8, with \\n \\r \\t \\\\ \\" \\xHH (one byte)
    \\uHHHH (a character, as UTF-8), and \\(TEXT\\)*N for TEXT N times."""
    out, at = [bytearray()], 0  # out[-1]: the innermost \( not yet closed
    for m in ESCAPE.finditer(cell):
        out[-1] += cell[at:m.start()].encode("utf-8")
        at = m.end()
        code = m.group(1)
        if code is None:
            raise TableError("%s: a backslash at column %d starts no escape the table knows" % (where, m.start() + 1))
        if code[0] == "x":
            out[-1].append(int(code[1:], 16))
        elif code[0] == "u":
            out[-1] += chr(int(code[1:], 16)).encode("utf-8")
        elif code == "(":
            out.append(bytearray())
        elif code[0] == ")":
            if len(out) == 1:
                raise TableError("%s: \\) at column %d closes no \\(" % (where, m.start() + 1))
            repeated = out.pop()
            out[-1] += repeated * int(code[2:])
        else:
            out[-1] += ESCAPES[code]
    if len(out) > 1:
        raise TableError("%s: a \\( is not closed" % where)
    out[-1] += cell[at:].encode("utf-8")
    return bytes(out[-1])

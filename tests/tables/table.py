"""The one reader of the tests' tables (*.table): the values a test holds a gauge to, written once.

A table is text: a word that starts with `#` starts a comment, blank lines do not count, the
first other line names the columns, and every further line is a row with one word a column.  A
word in double quotes may hold blanks.  A row's trailing comment is kept as its note.  A table
that cannot be read stops the reader with `FILE:LINE: what is wrong`.
"""
import os
import re

WORD = re.compile(r'"([^"]*)"|(#.*)|(\S+)')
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
        out.append(m.group(1) if m.group(1) is not None else m.group(3))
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

#!/usr/bin/python3
"""Makes a scenario from a scenario source (NAME.scn.in) and the tables it names, so that a case
is a row of a table, not a copy of the steps.

usage: expand.py SOURCE OUTPUT [--column NAME] [--depfile FILE]

SOURCE is a scenario whose lines pass through as they are, but for two kinds of line:

  for TABLE [reversed]    the indented lines after it are written once for each row of TABLE
                          (in its order, or the other way round), {COLUMN} standing for the
                          row's word in that column; indented comments are not copied
  with TABLE              from here on {FACT} stands for the word in column NAME (--column) of
                          the row of TABLE whose first word is FACT: one table, a column a gauge

TABLE is a file beside SOURCE, read by table.py.  {NAME:PATTERN} stands for PATTERN once for
each blank-separated word of the value, `*` standing for the word, joined by blanks; a value
of `-` holds no word.  A line with a bare {NAME} whose value is `-` is left out.

Above the steps a row made, OUTPUT has a comment naming the table's file and line and the row's
words, so that panelhost's `OUTPUT:LINE: expected ...` leads back to the row.  A source or table
that cannot be read stops it with `FILE:LINE: what is wrong` and exit 2, and no OUTPUT.
"""
import argparse
import os
import re
import sys

import table

PLACE = re.compile(r"\{([^{}:]+)(?::([^{}]*))?\}")


class SourceError(Exception):
    pass


def fill(text, value_of, where):
    """`text` with its places filled; None when a bare place is `-` (the line is left out)."""
    left_out = False

    def one(m):
        nonlocal left_out
        value = value_of(m.group(1), where)
        if m.group(2) is None:
            left_out = left_out or value == "-"
            return value
        return " ".join(m.group(2).replace("*", w) for w in ([] if value == "-" else value.split()))

    out = PLACE.sub(one, text)
    if left_out:
        return None
    return " ".join(out.split()) if out != text else text


def word(value):
    return '"%s"' % value if " " in value else value


def row_comment(row, shown):
    """`# FILE:LINE: shown (the row's note)`, above the steps the row made."""
    return "# %s: %s%s" % (row.where(), shown, " (%s)" % row.note if row.note else "")


def table_beside(source, name, tables):
    path = os.path.join(os.path.dirname(os.path.abspath(source)), name)
    tables.add(path)
    return table.read(path)


def for_rows(source, words, block, tables):
    """The lines a `for` makes: for each row, a comment naming it, then its block filled in."""
    where = "%s:%d" % (source, block[0][0])
    if len(words) not in (2, 3) or words[2:] not in ([], ["reversed"]):
        raise SourceError("%s: for takes a table and maybe `reversed`" % where)
    if not block[1:]:
        raise SourceError("%s: for has no indented steps after it" % where)
    _, rows = table_beside(source, words[1], tables)
    out = []
    for row in reversed(rows) if words[2:] else rows:
        def cell(name, at):
            if name not in row.cells:
                raise SourceError("%s: %s has no column %s" % (at, words[1], name))
            return row.cells[name]

        out.append(row_comment(row, ", ".join("%s %s" % (c, word(v)) for c, v in row.cells.items())))
        for number, text in block[1:]:
            line = fill(text, cell, "%s:%d" % (source, number))
            if line is not None:
                out.append(line)
    return out


def with_facts(source, number, words, column, tables):
    """{FACT: row} of the table a `with` names, checked to have the column."""
    where = "%s:%d" % (source, number)
    if len(words) != 2:
        raise SourceError("%s: with takes one table" % where)
    if column is None:
        raise SourceError("%s: with needs the column, --column NAME" % where)
    columns, rows = table_beside(source, words[1], tables)
    if column not in columns[1:]:
        raise SourceError("%s: %s has no column %s (its columns: %s)" % (where, words[1], column,
                                                                          " ".join(columns[1:])))
    facts = {}
    for row in rows:
        if row[columns[0]] in facts:
            raise SourceError("%s: %s twice" % (row.where(), row[columns[0]]))
        facts[row[columns[0]]] = row
    return facts


def fact_lines(source, number, text, facts, column):
    """A line with its facts filled in, after a comment naming each fact's row; none if left out."""
    used = []

    def fact(name, at):
        if facts is None:
            raise SourceError("%s: {%s} with no table named by `with` before it" % (at, name))
        if name not in facts:
            raise SourceError("%s: the table named by `with` has no row %s" % (at, name))
        used.append(facts[name])
        return facts[name].cells[column]

    line = fill(text, fact, "%s:%d" % (source, number))
    if line is None:
        return []
    return [row_comment(r, "%s, %s %s" % (next(iter(r.cells.values())), column, word(r.cells[column])))
            for r in used] + [line]


def expand(source, column):
    """The lines of the scenario made from `source`, and the tables it read."""
    lines = open(source, encoding="utf-8").read().splitlines()
    out, tables, facts = [], set(), None
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if words[:1] == ["for"]:
            # The block: the indented lines after it, comments left out.
            block = [(i + 1, lines[i])]
            i += 1
            while i < len(lines) and lines[i][:1] in (" ", "\t") and lines[i].strip():
                if not lines[i].lstrip().startswith("#"):
                    block.append((i + 1, lines[i].strip()))
                i += 1
            out += for_rows(source, words, block, tables)
            continue
        if words[:1] == ["with"]:
            facts = with_facts(source, i + 1, words, column, tables)
        else:
            out += fact_lines(source, i + 1, lines[i], facts, column)
        i += 1
    if facts is None and column is not None:
        raise SourceError("%s: --column %s, but no `with` names a table" % (source, column))
    return out, tables


def main():
    parser = argparse.ArgumentParser(description="Makes a scenario from a scenario source and its tables.")
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--column")
    parser.add_argument("--depfile")
    args = parser.parse_args()
    try:
        lines, tables = expand(args.source, args.column)
    except (SourceError, table.TableError, OSError) as e:
        print("expand.py: %s" % e, file=sys.stderr)
        return 2
    source = os.path.relpath(os.path.abspath(args.source), table.ROOT)
    column = ", column %s" % args.column if args.column else ""
    made = "# Made by tests/tables/expand.py from %s%s: edit that and its tables, not this." % (source, column)
    at = 1 if lines and lines[0].startswith("# exit ") else 0
    lines[at:at] = [made]
    temporary = args.output + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, args.output)
    if args.depfile:
        here = os.path.dirname(os.path.abspath(__file__))
        needs = [os.path.abspath(args.source)] + sorted(tables)
        needs += [os.path.join(here, f) for f in ("expand.py", "table.py")]
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write("%s: %s\n" % (os.path.abspath(args.output), " ".join(needs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

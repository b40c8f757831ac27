#!/usr/bin/env python3
"""Converts the parameter design tables (markdown) into ParameterTable.tsv.

Run by hand when the design tables change; the build reads only the .tsv:

    python3 tools/gen_parameter_table.py DESIGN.md > Client/Patchwell/parameters/ParameterTable.tsv

The markdown holds one index table of all lists (key, optional name prefix, count,
first host index) and, for every list, a header line

    List `KEY`: N parameters, host parameters A to B; names "PREFIX: " followed by the control.

followed by a table of rows | Pos | Control | Type | Range | Default |.

Output: one line per host parameter, in host order, tab-separated:

    key  prefix  "control"  kind  min  max  default  step

The control is double-quoted so leading/trailing blanks survive any editor; a
backslash escapes '"' and '\\' inside it. kind is int, float or step (a float
with the interval in the step column). Numbers are copied as written.

The script refuses tables that disagree with the index, rows out of position
order, duplicate names or identifiers (also ignoring case) and unknown types.
"""
import re
import sys

LIST_RE = re.compile(r'^List `([A-Za-z0-9_]+)`: (\d+) parameters, host parameters (\d+) to (\d+); '
                     r'names "([^"]*): " followed by the control\.$')
ROW_RE = re.compile(r'^\| (\d+) \| "([^"\t]*)" \| (int|float|float, step (-?[0-9.]+)) \| '
                    r'(-?[0-9.]+)\.\.(-?[0-9.]+) \| (-?[0-9.]+) \|$')
INDEX_RE = re.compile(r'^\| (\d+) \| `([A-Za-z0-9_]+)` \| (?:"([^"]*)")? *\| (\d+) \| (\d+) \| [0-9.]+ \|$')
NUM_RE = re.compile(r'^-?\d+(\.\d+)?$')
INT_RE = re.compile(r'^-?\d+$')


def fail(msg):
    sys.stderr.write('gen_parameter_table: ' + msg + '\n')
    sys.exit(1)


def quote(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')

    index = []          # (key, prefix, count, first)
    lists = []          # (key, prefix, count, first, last, rows)
    current = None
    for line in lines:
        m = INDEX_RE.match(line)
        if m:
            index.append((m.group(2), m.group(3) or m.group(2), int(m.group(4)), int(m.group(5))))
            continue
        m = LIST_RE.match(line)
        if m:
            current = (m.group(1), m.group(5), int(m.group(2)), int(m.group(3)), int(m.group(4)), [])
            lists.append(current)
            continue
        if line.startswith('List `'):
            fail('unreadable list header: ' + line)
        if current is None or not line.startswith('| '):
            continue
        if line.startswith('| Pos |'):
            continue
        m = ROW_RE.match(line)
        if not m:
            if re.match(r'^\| \d+ \|', line):
                fail('unreadable row in %s: %s' % (current[0], line))
            continue
        pos, control, typ, step, lo, hi, default = m.groups()
        current[5].append((int(pos), control, typ, step, lo, hi, default))

    if not lists:
        fail('no lists found')
    if [(k, p, c, s) for k, p, c, s in index] != [(l[0], l[1], l[2], l[3]) for l in lists]:
        fail('the lists do not match the index table')

    out = []
    names = {}
    ids = {}
    host = 0
    for key, prefix, count, first, last, rows in lists:
        if first != host or last != first + count - 1 or len(rows) != count:
            fail('list %s: wrong count or host indices' % key)
        for expected, (pos, control, typ, step, lo, hi, default) in enumerate(rows):
            if pos != expected:
                fail('list %s: row %d out of order' % (key, pos))
            if typ == 'int':
                kind = 'int'
                if not (INT_RE.match(lo) and INT_RE.match(hi) and INT_RE.match(default)):
                    fail('list %s row %d: int with non-integer values' % (key, pos))
            elif typ == 'float':
                kind = 'float'
            else:
                kind = 'step'
            for v in (lo, hi, default) + ((step,) if step else ()):
                if not NUM_RE.match(v):
                    fail('list %s row %d: bad number %r' % (key, pos, v))
            if not float(lo) < float(hi) or not float(lo) <= float(default) <= float(hi):
                fail('list %s row %d: bad range or default' % (key, pos))
            name = prefix + ': ' + control
            ident = name.replace(' ', '_')
            for seen, text, what in ((names, name, 'name'), (ids, ident, 'identifier')):
                folded = text.lower()
                if folded in seen:
                    fail('duplicate %s %r (also %r)' % (what, text, seen[folded]))
                seen[folded] = text
            out.append('\t'.join([key, prefix, quote(control), kind, lo, hi, default, step or '']))
            host += 1

    sys.stdout.write('# Host parameters in creation order; written by tools/gen_parameter_table.py.\n')
    sys.stdout.write('# key\tprefix\t"control"\tkind\tmin\tmax\tdefault\tstep\n')
    sys.stdout.write('\n'.join(out) + '\n')
    sys.stderr.write('gen_parameter_table: %d lists, %d parameters\n' % (len(lists), host))


if __name__ == '__main__':
    if len(sys.argv) != 2:
        fail('usage: gen_parameter_table.py DESIGN.md > ParameterTable.tsv')
    main(sys.argv[1])

#!/usr/bin/env python3
"""Reports include circles in the source tree, from its #include "..." lines.

Two graphs are checked:
  folders  one node per folder; a file in A including a header in B is an
           edge A -> B (tests/ folders count as folders of their own);
  files    inside one folder, one node per unit (X.h and X.cpp together), so
           that X.cpp including Y.h and Y.cpp including X.h is a circle.

Usage: tools/include-cycles.py [-v|--verbose] [--root DIR]
Exit status: 0 no circle, 1 circles found (printed one a line), 2 bad input.
"""

import argparse
import os
import re
import sys

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
SKIPPED_FOLDERS = {".git", "build", "third_party"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders if d not in SKIPPED_FOLDERS and not d.startswith("build")
        )
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), root)


def includes(root, path):
    """The tree's own files that `path` includes (paths relative to root)."""
    found = []
    here = os.path.dirname(path)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            for candidate in (os.path.normpath(os.path.join(here, name)), os.path.normpath(name)):
                if os.path.isfile(os.path.join(root, candidate)):
                    found.append(candidate)
                    break
    return found


def unit(path):
    return os.path.splitext(path)[0]


def circles(graph):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show the include lines of each circle")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print(f"include-cycles: no such folder: {root}", file=sys.stderr)
        return 2

    folders, units = {}, {}
    why = {}  # (from, to) -> the include lines that make the edge
    for path in source_files(root):
        source_folder = os.path.dirname(path)
        for target in includes(root, path):
            target_folder = os.path.dirname(target)
            if target_folder != source_folder:
                edge = (source_folder, target_folder)
                folders.setdefault(source_folder, set()).add(target_folder)
            elif unit(target) != unit(path):
                edge = (unit(path), unit(target))
                units.setdefault(unit(path), set()).add(unit(target))
            else:
                continue
            why.setdefault(edge, []).append(f"{path} -> {target}")

    found = [("folders", c) for c in circles(folders)] + [("files", c) for c in circles(units)]
    for kind, component in found:
        print(f"{kind}: " + " <-> ".join(component))
        if args.verbose:
            members = set(component)
            for edge in sorted(e for e in why if e[0] in members and e[1] in members):
                for line in why[edge]:
                    print(f"    {line}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

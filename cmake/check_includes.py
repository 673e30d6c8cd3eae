#!/usr/bin/python3
"""Checks that the program's libraries use each other one way only.

The layer list (written by cmake/library_layers.cmake at configure time) names every library and
program of the source tree, the folder of its CMakeLists.txt, the files it lists (its sources and
its headers) and the libraries it links directly:

    target NAME FOLDER
    file NAME PATH
    link NAME OTHER

Rules, each reported with the file and line that breaks it:
- the links between the libraries form no cycle;
- every file of a target lies in its folder, and no file is listed by two targets;
- a target's files include only headers of the source tree that some target lists, and only its
  own or those of the libraries it links, directly or through others.

    check_includes.py SOURCE_DIR LAYERS [TARGET ...] [--stamp FILE]

checks the targets named (all of them when none is named) and touches FILE when they pass.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_layers(path):
    folders, files, links = {}, {}, {}
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "target" and len(fields) == 3:
            folders[fields[1]] = fields[2]
            files.setdefault(fields[1], [])
            links.setdefault(fields[1], [])
        elif fields[0] == "file" and len(fields) == 3:
            files.setdefault(fields[1], []).append(fields[2])
        elif fields[0] == "link" and len(fields) == 3:
            links.setdefault(fields[1], []).append(fields[2])
        else:
            sys.exit(f"{path}:{number}: not a layer line: {line.rstrip()}")
    return folders, files, links


def find_cycle(links):
    """A cycle of links as a list of names (first repeated last), or None."""
    state = {}  # 1: on the current path, 2: done

    def visit(name, path):
        state[name] = 1
        path.append(name)
        for other in links.get(name, []):
            if state.get(other) == 1:
                return path[path.index(other):] + [other]
            if other not in state:
                cycle = visit(other, path)
                if cycle:
                    return cycle
        path.pop()
        state[name] = 2
        return None

    for name in sorted(links):
        if name not in state:
            cycle = visit(name, [])
            if cycle:
                return cycle
    return None


def reachable(name, links):
    seen, todo = {name}, [name]
    while todo:
        for other in links.get(todo.pop(), []):
            if other not in seen:
                seen.add(other)
                todo.append(other)
    return seen


def project_header(source_dir, including, name):
    """The included file's path relative to the source folder, or None for a system header."""
    for base in (source_dir, os.path.join(source_dir, os.path.dirname(including))):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, source_dir)
    return None


def check(source_dir, folders, files, links, names):
    problems = []
    cycle = find_cycle(links)
    if cycle:
        problems.append("the libraries link in a circle: " + " -> ".join(cycle))
    owner = {}
    for name, listed in files.items():
        for path in listed:
            if path in owner and owner[path] != name:
                problems.append(f"{path}: listed by both {owner[path]} and {name}")
            owner[path] = name
            folder = folders[name]
            if folder and not path.startswith(folder + "/"):
                problems.append(f"{path}: listed by {name}, whose folder is {folder}/")
    for name in names:
        allowed = reachable(name, links)
        for path in files[name]:
            full = os.path.join(source_dir, path)
            if not os.path.isfile(full):
                problems.append(f"{path}: listed by {name} but not there")
                continue
            for number, line in enumerate(open(full, encoding="utf-8", errors="replace"), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = project_header(source_dir, path, match.group(1))
                if header is None:
                    continue
                if header not in owner:
                    problems.append(f"{path}:{number}: includes {header}, which no library lists")
                elif owner[header] not in allowed:
                    problems.append(
                        f"{path}:{number}: includes {header} of {owner[header]}, which {name} does not link "
                        f"(a library uses only the libraries below it: docs/architecture.md)")
    return problems


def main(arguments):
    stamp = None
    if "--stamp" in arguments:
        at = arguments.index("--stamp")
        stamp = arguments[at + 1]
        del arguments[at:at + 2]
    if len(arguments) < 2:
        sys.exit(__doc__)
    source_dir, layers, names = arguments[0], arguments[1], arguments[2:]
    folders, files, links = read_layers(layers)
    unknown = [name for name in names if name not in folders]
    if unknown:
        sys.exit("not in the layer list: " + " ".join(unknown))
    problems = check(source_dir, folders, files, links, names or sorted(folders))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    if stamp:
        open(stamp, "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

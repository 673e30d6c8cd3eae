#!/usr/bin/python3
"""Checks the section banners of the C++ sources under the given folders.

    check_sections.py FOLDER...

A banner is one line, `// [SECTION] Name`, at the start of the line, with no ruled lines around
it. A file that opens with an index (`// Index:` followed by `//   [SECTION] Name` lines) lists
exactly its banners, in order. Prints every disagreement and exits with 1 when there is one.
"""
import pathlib
import re
import sys

BANNER = re.compile(r'^// \[SECTION\] (\S.*)$')
INDEX_ENTRY = re.compile(r'^//   \[SECTION\] (\S.*)$')
RULE = re.compile(r'^\s*// ?[-=]{20,}\s*$')

problems = []
for folder in sys.argv[1:]:
    for path in sorted(pathlib.Path(folder).rglob('*')):
        if path.suffix not in ('.cpp', '.h') or not path.is_file():
            continue
        lines = path.read_text(errors='replace').split('\n')
        index, banners, in_index = [], [], False
        for number, line in enumerate(lines, 1):
            if line.strip() == '// Index:':
                in_index = True
                continue
            entry = INDEX_ENTRY.match(line)
            if in_index and entry:
                index.append(entry.group(1).strip())
                continue
            in_index = False
            banner = BANNER.match(line)
            if banner:
                banners.append(banner.group(1).strip())
                for near in (number - 2, number):
                    if 0 <= near < len(lines) and RULE.match(lines[near]):
                        problems.append(f'{path}:{near + 1}: a ruled line around a section banner')
            elif '[SECTION]' in line and not line.lstrip().startswith('//   [SECTION]'):
                problems.append(f'{path}:{number}: a banner not written "// [SECTION] Name": {line.strip()}')
        if index and index != banners:
            problems.append(f'{path}: the index lists {index}, the banners are {banners}')
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)

#!/usr/bin/env python3
"""Names local to one source file that another file of the same library also defines.

The libraries under src/ compile as unity builds (several .cpp files in one translation unit), so
two files of a library that each define the same name at file scope, in an anonymous namespace or
as `static`, break the build as soon as they land in the same batch. This lists such pairs so that
they are caught before a new file happens to bring them together.

  check-unity-names.py SRC_DIR    exit status 1 when a name is defined twice, naming the files
"""
import collections
import os
import re
import sys

# Top-level definitions inside an anonymous namespace are not indented (clang-format).
DEF = re.compile(
    r'^(?=[A-Za-z_\[])(?:template\s*<[^>]*>\s*)?(?:\[\[[^\]]*\]\]\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+|'
    r'thread_local\s+)*'
    r'(?:(?:class|struct|union|enum(?:\s+class)?)\s+(?P<type>\w+)\b(?!\s*;)|'
    r'(?:using\s+(?P<alias>\w+)\s*=)|'
    r'[\w:<>,\*&\s]+?[\s\*&](?P<name>\w+)\s*(?:\(|=|\{|\[|;))')
STATIC_FN = re.compile(r'^static(?=\s)\s+(?:inline\s+)?[\w:<>,\*&\s]+?[\s\*&](?P<name>\w+)\s*\(')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'operator', 'namespace', 'else'}


def library_of(src, path):
    rel = os.path.relpath(path, src).split(os.sep)
    if rel[0] == 'data' and len(rel) > 2:
        return 'data/' + rel[1]
    if rel[0] == 'services':
        return 'services'
    return rel[0]


def local_names(path):
    names = set()
    depth_anon = 0
    with open(path, encoding='utf-8') as f:
        for line in f:
            if re.match(r'^namespace\s*\{', line):
                depth_anon += 1
                continue
            if depth_anon and re.match(r'^\}\s*(//.*)?$', line):
                depth_anon -= 1
                continue
            m = None
            if depth_anon:
                m = DEF.match(line)
            elif line.startswith('static '):
                m = STATIC_FN.match(line)
            if not m:
                continue
            name = next((g for g in m.groupdict().values() if g), None)
            if name and name not in KEYWORDS:
                names.add(name)
    return names


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else 'src'
    defined = collections.defaultdict(lambda: collections.defaultdict(list))
    for root, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith('.cpp'):
                path = os.path.join(root, f)
                for name in local_names(path):
                    defined[library_of(src, path)][name].append(os.path.relpath(path, src))
    clashes = [(lib, name, paths) for lib, names in sorted(defined.items())
               for name, paths in sorted(names.items()) if len(paths) > 1]
    for lib, name, paths in clashes:
        print(f'{lib}: "{name}" is local to more than one file: {", ".join(sorted(paths))}')
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""Names local to one source file that another file of the same library also defines.

The libraries under src/ compile as unity builds (several .cpp files in one translation unit), so
two files of a library that each define the same name at file scope, in an anonymous namespace or
as `static`, break the build as soon as they land in the same batch. This lists such pairs so that
they are caught before a new file happens to bring them together.

The joined test programs (JOIN in cmake/MorvexTesting.cmake) compile their test files the same
way, and there every name a test file defines outside its classes is its own: with --tests, the
names each file of a program defines at namespace scope (in any namespace) and the types it
declares as metatypes must be unique within the program. Each LIST names one program's files,
one a line (the build writes them to <build>/joined-tests/).

  check-unity-names.py [SRC_DIR] [--tests LIST...]
                               exit status 1 when a name is defined twice, naming the files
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


METATYPE = re.compile(r'^Q_DECLARE_METATYPE\((?P<type>.+)\)')


def test_file_names(path):
    """Every name a test file defines at namespace scope, and its metatype declarations."""
    names = set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('using namespace') or re.match(r'^namespace\b', line):
                continue
            m = METATYPE.match(line)
            if m:
                names.add(f'Q_DECLARE_METATYPE({m.group("type").strip()})')
                continue
            m = DEF.match(line)
            name = next((g for g in m.groupdict().values() if g), None) if m else None
            if name and name not in KEYWORDS:
                names.add(name)
    return names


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
    args = sys.argv[1:]
    lists = args[args.index('--tests') + 1:] if '--tests' in args else []
    args = args[:args.index('--tests')] if '--tests' in args else args
    defined = collections.defaultdict(lambda: collections.defaultdict(list))
    if args or not lists:
        src = args[0] if args else 'src'
        for root, _, files in os.walk(src):
            for f in sorted(files):
                if f.endswith('.cpp'):
                    path = os.path.join(root, f)
                    for name in local_names(path):
                        defined[library_of(src, path)][name].append(os.path.relpath(path, src))
    for listing in lists:
        program = os.path.splitext(os.path.basename(listing))[0]
        with open(listing, encoding='utf-8') as f:
            paths = [line.strip() for line in f if line.strip()]
        top = os.path.commonpath(paths) if len(paths) > 1 else os.path.dirname(paths[0])
        for path in paths:
            for name in test_file_names(path):
                defined[program][name].append(os.path.relpath(path, top))
    clashes = [(lib, name, paths) for lib, names in sorted(defined.items())
               for name, paths in sorted(names.items()) if len(paths) > 1]
    for lib, name, paths in clashes:
        print(f'{lib}: "{name}" is local to more than one file: {", ".join(sorted(paths))}')
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())

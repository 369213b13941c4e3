#!/usr/bin/env python3
"""Each .cpp under src/ implements the classes its own header declares, and no others.

A class whose members are defined in several files makes a reader hold it across all of them.
This finds member definitions (`Class::member(` at the start of a line, as clang-format leaves
them) in a .cpp whose class is declared in a header of another name. A class may be declared in
its .cpp itself (a file-local helper), in the .cpp's own header, or in that header's private
part (`name_impl.h`).

  check-class-files.py SRC_DIR    exit status 1 on a new split or on a stale KNOWN entry
"""
import collections
import os
import re
import sys

# Splits that existed when the check came: each is to be untied, none may be added. An entry
# that no longer splits must go, so the list only shrinks.
KNOWN = {
}

CLASS_DECL = re.compile(r'^(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?'
                        r'(?:\w+_EXPORT\s+)?(?P<name>\w+)\b(?:\s+final)?\s*(?::[^;{]*)?\{?\s*$')
NESTED_DECL = re.compile(r'^\s+(?:class|struct)\s+(?P<name>\w+)\b(?:\s+final)?\s*(?::[^;{]*)?\{?\s*$')
MEMBER_DEF = re.compile(r'^(?!\s)(?!return\b)(?:[\w:<>,\*&\s\[\]]*?[\s\*&])?'
                        r'(?P<qual>(?:\w+(?:<[^<>]*>)?::)+)(?P<member>~?\w+|operator\W+)\s*\(')


def declared_classes(path):
    names = set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = CLASS_DECL.match(line) or NESTED_DECL.match(line)
            if m:
                names.add(m.group('name'))
    return names


def own_headers(cpp):
    stem = os.path.splitext(cpp)[0]
    return {stem + '.h', stem + '_impl.h'}


def splits(src):
    where = collections.defaultdict(set)  # class -> headers declaring it
    cpps = []
    for root, _, files in os.walk(src):
        for name in files:
            path = os.path.join(root, name)
            if name.endswith('.h'):
                for cls in declared_classes(path):
                    where[cls].add(os.path.relpath(path, src))
            elif name.endswith('.cpp'):
                cpps.append(path)
    found = set()
    for path in sorted(cpps):
        rel = os.path.relpath(path, src)
        local = declared_classes(path)
        own = own_headers(rel)
        with open(path, encoding='utf-8') as f:
            for line in f:
                m = MEMBER_DEF.match(line)
                if not m:
                    continue
                quals = [re.sub(r'<.*', '', q) for q in m.group('qual').split('::') if q]
                cls = next((q for q in quals if q in where or q in local), None)
                if cls is None or cls in local or where[cls] & own:
                    continue
                found.add((rel, cls))
    return found


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print(__doc__.strip())
        return 2
    src = argv[0]
    found = splits(src)
    known = {(cpp, cls) for cpp, classes in KNOWN.items() for cls in classes}
    new = sorted(found - known)
    # An entry whose file is gone from this tree is not judged (the self-test's small trees).
    stale = sorted(k for k in known - found if os.path.exists(os.path.join(src, k[0])))
    for cpp, cls in new:
        print(f'{cpp}: defines members of {cls}, declared in another file\'s header')
    for cpp, cls in stale:
        print(f'{cpp}: no longer defines members of {cls}: drop it from KNOWN')
    files = {cpp for cpp, _ in found}
    print(f'class files: {len(files)} .cpp files continue a class of another header '
          f'({len(found)} pairs, {len(known)} known)')
    return 1 if new or stale else 0


if __name__ == '__main__':
    sys.exit(main())

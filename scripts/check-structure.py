#!/usr/bin/env python3
"""Checks the include graph of src/: no include runs up the layer order, no circles.

Reads only the `#include "..."` lines. A unit is a source with its header (a.cpp + a.h and a
private a_impl.h), a part is one of the folders named in LAYERS. It fails, listing the offending pairs, when
  - a file includes a file of a higher layer,
  - units include each other in a loop (a.cpp -> b.h, b.cpp -> a.h counts), across folders or
    inside one (the loops inside a folder that predate this rule are listed, and may only go), or
  - parts include each other in a loop (chat -> composer -> chat).
Usage: check-structure.py [SRC_DIR]   (default: the src/ beside this script's folder)
"""

import os
import re
import sys

# Lowest first; parts on one line share a layer and may include each other without a loop.
LAYERS = [
    ["async"],
    ["domain"],
    ["xmpp"],
    ["data/local"],
    ["crypto"],
    # the wire form of each protocol extension, under the services that send and read it
    ["data/network/stanzas"],
    ["data/network", "data/services", "data/feedback", "data/workspace", "services"],
    # the messaging service's concerns, each over the context the service hands it
    ["data/network/features"],
    # the service itself, owning the session and the features
    ["data/network/session"],
    ["presentation/theme", "presentation/widgets", "presentation/i18n", "presentation/smileys"],
    ["presentation/chat_bloc"],
    ["presentation/composer", "presentation/status", "presentation/login_screen",
     "presentation/desktop_integration", "presentation/settings", "presentation/command",
     "presentation/admin", "presentation/workspace", "presentation/chat", "presentation/roster",
     # the conversation view's rooms: checked for circles between them like the views
     "presentation/chat/list", "presentation/chat/rows", "presentation/chat/media",
     "presentation/chat/chrome", "presentation/chat/attach"],
    ["presentation/shell"],
    ["app"],
    ["main.cpp"],
]

# Circles of units inside one folder that predate the rule against them: each is to be untied,
# none may be added or grow. A circle that is gone must leave the list, so it only shrinks.
KNOWN_FOLDER_CIRCLES = [
]

SOURCE_EXTENSIONS = (".h", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def part_of(path):
    """The LAYERS entry that holds path (relative to src/), with its layer index."""
    best = None
    for index, parts in enumerate(LAYERS):
        for part in parts:
            if path == part or path.startswith(part + "/"):
                if best is None or len(part) > len(best[0]):
                    best = (part, index)
    return best


def folder_node(path):
    """The part of path for the circle of folders; a file that stands beside sub-parts (the
    conversation pane beside list/, rows/...) is a node of its own, as its unit."""
    found = part_of(path)
    if found is None:
        return None
    part = found[0]
    if os.path.dirname(path) == part and any(
            other.startswith(part + "/") for parts in LAYERS for other in parts):
        return unit_of(path)
    return part


def unit_of(path):
    """a.cpp, a.h and a's private a_impl.h are one unit."""
    stem, ext = os.path.splitext(path)
    if ext == ".h" and stem.endswith("_impl"):
        return stem[: -len("_impl")]
    return stem if ext in (".h", ".cpp") else path


def read_includes(src):
    """{file: [included file, ...]} for the files under src that resolve inside src."""
    files = []
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_EXTENSIONS):
                files.append(os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/"))
    known = set(files)
    graph = {}
    for path in sorted(files):
        targets = []
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as handle:
            for line in handle:
                match = INCLUDE.match(line)
                if not match:
                    continue
                written = match.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(path), written))
                if written in known:
                    targets.append(written)
                elif beside.replace(os.sep, "/") in known:
                    targets.append(beside.replace(os.sep, "/"))
                # anything else is generated (moc) or not ours
        graph[path] = targets
    return graph


def cycles(edges):
    """Strongly connected components of more than one node (Tarjan, iterative)."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    found = []
    counter = 0
    nodes = set(edges)
    for targets in edges.values():
        nodes.update(targets)
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    graph = read_includes(src)
    problems = []

    unplaced = sorted(path for path in graph if part_of(path) is None)
    for path in unplaced:
        problems.append(f"no layer: {path} (add its folder to LAYERS in this script)")

    unit_edges = {}
    part_edges = {}
    pairs = {}
    for path, targets in graph.items():
        source_part = part_of(path)
        for target in targets:
            target_part = part_of(target)
            if source_part and target_part and target_part[1] > source_part[1]:
                problems.append(f"upward: {path} -> {target} "
                                f"({source_part[0]} is below {target_part[0]})")
            if unit_of(path) != unit_of(target):
                unit_edges.setdefault(unit_of(path), set()).add(unit_of(target))
                pairs.setdefault((unit_of(path), unit_of(target)), []).append((path, target))
            source_node, target_node = folder_node(path), folder_node(target)
            if source_node and target_node and source_node != target_node:
                part_edges.setdefault(source_node, set()).add(target_node)
                pairs.setdefault((source_node, target_node), []).append((path, target))

    def describe(component, edges):
        members = set(component)
        lines = []
        for source in component:
            for target in sorted(edges.get(source, ())):
                if target in members:
                    for path, included in pairs[(source, target)]:
                        lines.append(f"    {path} -> {included}")
        return lines

    known = [sorted(circle) for circle in KNOWN_FOLDER_CIRCLES]
    seen = []
    for component in cycles(unit_edges):
        if len({os.path.dirname(unit) for unit in component}) == 1:
            seen.append(component)
            if component in known:
                continue
            problems.append("circle of files inside a folder: " + ", ".join(component))
        else:
            problems.append("circle of files: " + ", ".join(component))
        problems.extend(describe(component, unit_edges))
    for circle in known:
        # Judged only where its files are in this tree (the self-test's small trees).
        if circle not in seen and all(
                any(path.startswith(unit + ".") for path in graph) for unit in circle):
            problems.append("circle no longer there, drop it from KNOWN_FOLDER_CIRCLES: "
                            + ", ".join(circle))
    all_parts = {part for parts in LAYERS for part in parts}
    for component in cycles(part_edges):
        # Files beside sub-folders are nodes of their own here; a loop among such files of one
        # folder alone is a loop of files inside it, judged above.
        if not all_parts.intersection(component) and len(
                {os.path.dirname(node) for node in component}) == 1:
            continue
        problems.append("circle of folders: " + ", ".join(component))
        problems.extend(describe(component, part_edges))

    if problems:
        print("\n".join(problems))
        print(f"{len(problems)} structure problem line(s) in {len(graph)} files")
        return 1
    print(f"structure ok: {len(graph)} files, no upward include, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks how src/ waits and how it hands work to threads.

  - A coroutine re-checks no guard by hand. After its first co_await, no `if` in its own body
    tests a TaskGuard or GuardedPtr, nor a QPointer made from `this`: a coroutine of an owner
    waits through `co_await guarded(scope, expr)` (async/task_scope.h), which ends it at the wait
    once the owner has gone. Callbacks made inside a coroutine (lambdas that do not wait) may test
    a guard when they run; that is not a wait.
  - Work goes to a thread only through runOffThread (async/off_thread.h) and the serial queue
    (async/serial_queue.h): QtConcurrent::run, std::thread, std::jthread,
    QThread::create and moveToThread appear nowhere else, and a QThreadPool of its own only in
    the files THREAD_POOLS names, with the reason.
Usage: check-waits.py [SRC_DIR]   (default: the src/ beside this script's folder)
"""

import os
import re
import sys

# media_libraries.cpp: one detached thread that only opens the media libraries, once, so that
# no pool thread sits in the loader's lock.
HAND_OFF_HOMES = {"async/off_thread.h", "async/serial_queue.h",
                  "data/services/media_libraries.cpp"}
HAND_OFF = re.compile(r"\bQtConcurrent\s*::\s*run\b|\bstd\s*::\s*j?thread\b|"
                      r"\bQThread\s*::\s*create\b|\bmoveToThread\s*\(")
THREAD_POOLS = {
    "async/serial_queue.h": "the serial queue itself",
    "data/local/reader_pool.h": "one store job's read split into parts, joined within the job",
    "data/local/reader_pool.cpp": "one store job's read split into parts, joined within the job",
    "async/off_thread.h": "the off-thread door itself: the shared pool or one its caller names",
    "presentation/chat/media/voice_waveform.cpp":
        "voice waveforms decode on one thread of their own, never ahead of pictures or OpenPGP work",
}
POOL = re.compile(r"\bQThreadPool\b")

GUARD_DECL = re.compile(
    r"\b(?:const\s+)?(?:TaskGuard|GuardedPtr\s*<[^<>;]*>)\s*&?\s*(\w+)\s*[;=({,)]|"
    r"\bQPointer\s*<[^<>;]*>\s*(\w+)\s*[({=]\s*(?:const_cast\s*<[^<>]*>\s*\()?\s*this\b|"
    r"\b(\w+)\s*=\s*[\w.>-]*\bguard\s*\(\s*this\s*\)|"
    # a field that keeps the owner: parts.self = this
    r"\.\s*(\w+)\s*=\s*[^;=]*?\bthis\s*;")
HEADER = re.compile(r"\)\s*(?:const|mutable|noexcept|override|final|\s)*"
                    r"(?:->\s*[\w:<>,\s*&]+?)?\s*$")
LAMBDA_NO_PARAMS = re.compile(r"\]\s*(?:mutable\s*)?$")
CONTROL = re.compile(r"\b(?:if|for|while|switch|catch)\s*$")


def blank(text):
    """text with comments and string and character literals turned into spaces (lines kept)."""
    out = list(text)
    i, n = 0, len(text)

    def clear(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            clear(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            clear(i, j)
            i = j
        elif text[i] == '"' or (text[i] == "'" and not (i and text[i - 1].isalnum())):
            quote, j = text[i], i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            clear(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


def function_blocks(text):
    """(open, close) of every brace block that is a function or lambda body."""
    stack, found = [], []
    for i, c in enumerate(text):
        if c == "{":
            stack.append(i)
        elif c == "}" and stack:
            start = stack.pop()
            before = text[max(0, start - 600):start]
            if LAMBDA_NO_PARAMS.search(before):
                found.append((start, i))
                continue
            match = HEADER.search(before)
            if not match:
                continue
            # the parenthesis that the header's ')' closes
            depth, k = 0, match.start()
            while k >= 0:
                if before[k] == ")":
                    depth += 1
                elif before[k] == "(":
                    depth -= 1
                    if depth == 0:
                        break
                k -= 1
            if k < 0 or CONTROL.search(before[:k]):
                continue
            found.append((start, i))
    return found


def own_body(text, block, blocks):
    """The body of block with the bodies of nested functions that do not wait blanked."""
    start, end = block
    body = list(text[start:end])
    for o, c in blocks:
        if start < o and c < end and not re.search(r"\bco_(?:await|return|yield)\b", text[o:c]):
            for k in range(o - start, c - start):
                if body[k] != "\n":
                    body[k] = " "
    return "".join(body)


def check_file(path, text):
    problems = []
    clean = blank(text)
    line_of = lambda pos: clean.count("\n", 0, pos) + 1
    if path not in HAND_OFF_HOMES:
        for match in HAND_OFF.finditer(clean):
            problems.append(f"hand-off: {path}:{line_of(match.start())}: {match.group(0).strip()} "
                            "(hand work to a thread through runOffThread)")
    if path not in THREAD_POOLS:
        for match in POOL.finditer(clean):
            problems.append(f"thread pool: {path}:{line_of(match.start())}: a QThreadPool of its "
                            "own (use runOffThread, or name the file and why in THREAD_POOLS)")
    names = set()
    for match in GUARD_DECL.finditer(clean):
        names.update(g for g in match.groups() if g)
    if not names:
        return problems
    blocks = function_blocks(clean)
    for block in blocks:
        body = own_body(clean, block, blocks)
        first = re.search(r"\bco_await\b", body)
        if not first:
            continue
        nested = [(o, c) for o, c in blocks if block[0] < o and c < block[1]]
        for name in sorted(names):
            test = re.compile(r"\bif\s*\(\s*!?\s*(?:\w+\s*(?:\.|->)\s*)?" + name +
                              r"\b(?!\s*(?:->|\.)\s*(?!isOpen\b|isNull\b|get\b|data\b)\w+\s*\()")
            for match in test.finditer(body, first.start()):
                pos = block[0] + match.start()
                # a nested coroutine is checked on its own
                if any(o < pos < c for o, c in nested):
                    continue
                problems.append(f"re-check: {path}:{line_of(pos)}: tests {name} after a wait "
                                "(wait through co_await guarded(...) instead)")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems, count = [], 0
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as handle:
                problems.extend(check_file(path, handle.read()))
            count += 1
    if problems:
        print("\n".join(sorted(set(problems))))
        print(f"{len(set(problems))} wait problem(s) in {count} files")
        return 1
    print(f"waits ok: {count} files, no guard re-checked after a wait, "
          "no hand-off outside runOffThread and the store's queue")
    return 0


if __name__ == "__main__":
    sys.exit(main())

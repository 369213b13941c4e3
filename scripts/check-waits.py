#!/usr/bin/env python3
"""Checks how src/ waits and how it hands work to threads.

  - A coroutine re-checks no guard by hand. After its first co_await, no `if` in its own body
    tests a TaskGuard or GuardedPtr, nor a QPointer made from `this`: a coroutine of an owner
    waits through `co_await guarded(scope, expr)` (async/task_scope.h), which ends it at the wait
    once the owner has gone. Callbacks made inside a coroutine (lambdas that do not wait) may test
    a guard when they run; that is not a wait.
  - An owner waits guarded. Every co_await in a member function of an owner (a class with
    Q_OBJECT, one that holds a TaskScope, by value or by reference, itself or in a member whose
    type holds one, or one derived from an owner) is `co_await guarded(...)`, unless UNGUARDED
    states the exception and its reason. Static members, lambdas and free coroutines are not
    checked: they have no `this` (a lambda holds a GuardedPtr instead).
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
    "data/services/image_cache.h":
        "pictures decode and store on threads of their own: the painter borrows the shared pool "
        "for large fills and waits for it on the UI thread",
    "data/services/image_cache.cpp":
        "pictures decode and store on threads of their own: the painter borrows the shared pool "
        "for large fills and waits for it on the UI thread",
    "presentation/chat/media/voice_waveform.cpp":
        "voice waveforms decode on one thread of their own, never ahead of pictures or OpenPGP work",
}
POOL = re.compile(r"\bQThreadPool\b")

# The parts of the store (data/local/store_core.h) wait through the store core's guarded doors
# (onWorker, onSide, writeTxn) or on one another's operations, which end with StoreError.
STORE_PART = ("a part of ChatDatabase, under its contract: every wait ends in a guarded wait of "
              "the store core, and an operation awaiting another ends with its StoreError")

# Owners whose member waits need not be guarded: "Class" for all its members, or
# "Class::member" for one.
UNGUARDED = {
    "ChatDatabase": "the store's contract (chat_database.h): destroyed while operations run, "
                    "they end with StoreError and touch it no more",
    "KeyTable": STORE_PART,
    "MessageQueries": STORE_PART,
    "MessageTable": STORE_PART,
    "PendingChanges": STORE_PART,
    "PreviewTable": STORE_PART,
    "SessionTable": STORE_PART,
    "SideRecords": STORE_PART,
    "StatusPopupRoute::result": "the answer outlives the route on purpose (a shared outcome): "
                                "its caller learns it even after the route has gone",
}

CLASS = re.compile(r"\b(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?"
                   r"(:[^;{}()]*)?\{")
SCOPE_MEMBER = re.compile(r"\bTaskScope\s*[&*]?\s*(?!operator\b)\w+\s*[;{=]")
QUALIFIED = re.compile(r"\b(\w+)\s*(?:<[^<>;{}]*>)?\s*::\s*(~?\w+)\s*$")
LAMBDA_HEAD = re.compile(r"\]\s*$")
STATIC_MEMBER = re.compile(r"\bstatic\s+[^;{}=()]*?\b(\w+)\s*\(")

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


def opening_paren(text, close):
    """Where the '(' is that the ')' at close closes, or -1."""
    depth, k = 0, close
    while k >= 0:
        if text[k] == ")":
            depth += 1
        elif text[k] == "(":
            depth -= 1
            if depth == 0:
                break
        k -= 1
    return k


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
            k = opening_paren(before, match.start())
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


def blank_range(chars, start, end, offset=0):
    for k in range(start - offset, end - offset):
        if chars[k] != "\n":
            chars[k] = " "


def class_blocks(text):
    """(name, bases, open, close) of every class or struct body."""
    found = []
    for match in CLASS.finditer(text):
        start, depth = match.end() - 1, 0
        for end in range(start, len(text)):
            if text[end] == "{":
                depth += 1
            elif text[end] == "}":
                depth -= 1
                if depth == 0:
                    break
        found.append((match.group(1), match.group(2) or "", start, end))
    return found


def owner_classes(texts):
    """(the classes whose member waits must be guarded: Qt objects and scope holders, and their
    static members as "Class::member")."""
    decls = []
    for text in texts:
        classes = class_blocks(text)
        for name, bases, start, end in classes:
            own = list(text[start + 1:end])
            for _, _, o, c in classes:
                if start < o and c < end:
                    blank_range(own, o, c + 1, start + 1)
            decls.append((name, bases, "".join(own)))
    statics = {f"{name}::{member}" for name, _, body in decls
               for member in STATIC_MEMBER.findall(body)}
    qt = {name for name, bases, body in decls if re.search(r"\bQ_OBJECT\b", body)}
    holders = {name for name, bases, body in decls if SCOPE_MEMBER.search(body)}
    grown = True
    while grown:
        grown = False
        for name, bases, body in decls:
            if name not in qt and re.search(r"\b(?:QObject|QWidget)\b", bases) or any(
                    re.search(r"\b" + other + r"\b", bases) for other in qt if other != name):
                if name not in qt:
                    qt.add(name)
                    grown = True
            if name not in holders and any(
                    re.search(r"\b" + other + r"\b", bases) or
                    re.search(r"\b" + other + r"\s*&?\s*\w+\s*[;{]", body)
                    for other in holders if other != name):
                holders.add(name)
                grown = True
    return qt | holders, statics


def member_of(text, block, classes):
    """The class whose member function block is, or None (a lambda or a free function)."""
    start = block[0]
    before = text[max(0, start - 600):start]
    match = HEADER.search(before)
    if not match or LAMBDA_NO_PARAMS.search(before):
        return None, None
    k = opening_paren(before, match.start())
    head = before[:k]
    if LAMBDA_HEAD.search(head):
        return None, None
    qualified = QUALIFIED.search(head)
    if qualified:
        return qualified.group(1), qualified.group(2)
    inside = [c for c in classes if c[2] < start < c[3]]
    name = re.search(r"(~?\w+)\s*$", head)
    if not inside or not name:
        return None, None
    return min(inside, key=lambda c: c[3] - c[2])[0], name.group(1)


def check_owner_waits(path, clean, owners, line_of, tally):
    owners, statics = owners
    problems = []
    classes = class_blocks(clean)
    blocks = function_blocks(clean)
    for block in blocks:
        owner, member = member_of(clean, block, classes)
        if owner not in owners or f"{owner}::{member}" in statics:
            continue
        start, end = block
        body = list(clean[start + 1:end])
        for o, c in blocks:
            if start < o and c < end:
                blank_range(body, o, c + 1, start + 1)
        body = "".join(body)
        for match in re.finditer(r"\bco_await\b", body):
            if re.match(r"\s*guarded\s*\(", body[match.end():]):
                tally["guarded"] += 1
            elif owner in UNGUARDED or f"{owner}::{member}" in UNGUARDED:
                tally["excepted"] += 1
            else:
                problems.append(f"unguarded: {path}:{line_of(start + 1 + match.start())}: "
                                f"{owner}::{member} waits unguarded (co_await guarded(...), or "
                                "state the exception in UNGUARDED)")
    return problems


def check_file(path, text, owners=(frozenset(), frozenset()), tally=None):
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
    problems.extend(check_owner_waits(path, clean, owners, line_of,
                                      tally if tally is not None else {"guarded": 0,
                                                                       "excepted": 0}))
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
    texts = {}
    for root, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(root, name)
            path = os.path.relpath(full, src).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as handle:
                texts[path] = handle.read()
    owners = owner_classes(blank(text) for text in texts.values())
    problems, tally = [], {"guarded": 0, "excepted": 0}
    for path, text in sorted(texts.items()):
        problems.extend(check_file(path, text, owners, tally))
    count = len(texts)
    if problems:
        print("\n".join(sorted(set(problems))))
        print(f"{len(set(problems))} wait problem(s) in {count} files")
        return 1
    print(f"waits ok: {count} files; owners' member waits: {tally['guarded']} guarded, "
          f"{tally['excepted']} stated exceptions; "
          "no guard re-checked after a wait, no hand-off outside runOffThread and the serial queue")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the structure checks' own tests share: a check script loaded as a module, and its main()
run on a small tree written to a temporary folder."""

import contextlib
import io
import os
import runpy
import sys
import tempfile
import types

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def load(script):
    """The check script scripts/<script> as a module."""
    path = os.path.join(SCRIPTS, script)
    names = runpy.run_path(path, run_name=os.path.splitext(script)[0].replace("-", "_"))
    return types.SimpleNamespace(**names)


def run_on(module, files, args=None):
    """(exit code, output) of module.main() on a tree of {path: text}; args (default: the tree's
    folder) are its arguments, where "{src}", as in the texts, stands for that folder."""
    with tempfile.TemporaryDirectory() as src:
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text.replace("{src}", src))
        out = io.StringIO()
        argv = sys.argv
        sys.argv = [module.__file__] + [a.replace("{src}", src) for a in (args or ["{src}"])]
        try:
            with contextlib.redirect_stdout(out):
                code = module.main()
        finally:
            sys.argv = argv
        return code, out.getvalue()

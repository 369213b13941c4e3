#!/usr/bin/env python3
"""The unity-name check on small trees: names local to two files of one library are named with
both files; the same names in different libraries, in classes, or in named namespaces pass."""

import os
import sys
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_runner  # noqa: E402

check = check_runner.load("check-unity-names.py")


def run_on(files):
    return check_runner.run_on(check, {path: textwrap.dedent(text) for path, text in files.items()})


LOCAL_HELPERS = """
    namespace morvex {

    namespace {

    constexpr qreal kGap = 4;
    struct Entry {
        int kGap = 0;
    };
    QColor argb(quint32 v)
    {
        return QColor::fromRgba(v);
    }

    } // namespace

    static int counter(int x)
    {
        return x;
    }

    } // namespace morvex
"""

OTHER_FILE = """
    namespace morvex {
    namespace {
    const int kGap = 8;
    } // namespace

    QColor argb(quint32 v)
    {
        return {};
    }
    } // namespace morvex
"""


class UnityNames(unittest.TestCase):
    def test_names_local_to_two_files_of_a_library(self):
        code, out = run_on({"presentation/a/one.cpp": LOCAL_HELPERS,
                            "presentation/b/two.cpp": LOCAL_HELPERS})
        self.assertEqual(code, 1)
        for name in ("kGap", "Entry", "argb", "counter"):
            self.assertIn(f'"{name}"', out)
        self.assertIn("presentation/a/one.cpp, presentation/b/two.cpp", out)

    def test_a_file_local_name_beside_a_shared_or_member_one(self):
        code, out = run_on({"presentation/a/one.cpp": LOCAL_HELPERS,
                            "presentation/b/two.cpp": OTHER_FILE})
        self.assertEqual(code, 1)
        self.assertIn('"kGap"', out)
        self.assertNotIn('"argb"', out)  # the second one is the library's own

    def test_other_libraries_may_repeat_a_name(self):
        code, out = run_on({"presentation/one.cpp": LOCAL_HELPERS,
                            "data/local/two.cpp": LOCAL_HELPERS,
                            "data/network/three.cpp": LOCAL_HELPERS})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

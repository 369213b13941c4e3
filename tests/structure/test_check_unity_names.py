#!/usr/bin/env python3
"""The unity-name check on small trees: names local to two files of one library are named with
both files; the same names in different libraries, in classes, or in named namespaces pass. In a
joined test program every name a test file defines outside its classes is its own."""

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


TEST_FILE = """
    #include "shared_metatypes.h"

    using namespace morvex;

    Q_DECLARE_METATYPE(Layer)

    const QString kOwn = QStringLiteral("me@x.test");

    struct Rig {
        int kOwn = 0;
    };

    namespace morvex {
    QByteArray utf8Of(const QString &s)
    {
        return s.toUtf8();
    }
    } // namespace morvex

    class TstOne : public QObject {
        Q_OBJECT
    };
"""

OTHER_TEST_FILE = """
    using namespace morvex;

    namespace {
    const int kGap = 8;
    } // namespace

    class TstTwo : public QObject {
        Q_OBJECT
    private slots:
        void rig() { struct Rig {} r; }
    };
"""


def run_on_programs(files, programs):
    """programs: {name: [test file, ...]}; each listed as the build lists a joined program."""
    lists = {f"lists/{name}.txt": "".join("{src}/" + path + "\n" for path in paths)
             for name, paths in programs.items()}
    return check_runner.run_on(check, {**{p: textwrap.dedent(t) for p, t in files.items()}, **lists},
                               ["--tests"] + ["{src}/" + path for path in lists])


class JoinedTestNames(unittest.TestCase):
    def test_file_scope_names_of_two_files_of_a_program(self):
        code, out = run_on_programs({"presentation/a/tst_one.cpp": TEST_FILE,
                                     "presentation/b/tst_two.cpp": TEST_FILE},
                                    {"prog": ["presentation/a/tst_one.cpp",
                                              "presentation/b/tst_two.cpp"]})
        self.assertEqual(code, 1)
        for name in ("kOwn", "Rig", "utf8Of", "TstOne", "Q_DECLARE_METATYPE(Layer)"):
            self.assertIn(f'"{name}"', out)
        self.assertNotIn('"morvex"', out)  # using namespace and namespaces are no names
        self.assertIn("prog:", out)
        self.assertIn("a/tst_one.cpp, b/tst_two.cpp", out)

    def test_members_and_other_programs_may_repeat_a_name(self):
        code, out = run_on_programs({"presentation/a/tst_one.cpp": TEST_FILE,
                                     "presentation/b/tst_two.cpp": OTHER_TEST_FILE,
                                     "data/local/tst_three.cpp": TEST_FILE},
                                    {"prog": ["presentation/a/tst_one.cpp",
                                              "presentation/b/tst_two.cpp"],
                                     "other": ["data/local/tst_three.cpp"]})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The class-files check on small trees: members defined in a file of another name than their
class's header are named; a class's own .cpp, its private part and file-local classes pass."""

import os
import sys
import textwrap
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_runner  # noqa: E402

check = check_runner.load("check-class-files.py")


def run_on(files):
    return check_runner.run_on(check, {path: textwrap.dedent(text) for path, text in files.items()})


HEADER = """
    #pragma once
    namespace morvex {
    class Store : public QObject {
        Q_OBJECT
    public:
        struct Row {
            int id = 0;
            QString text() const;
        };
        void open();
        QCoro::Task<void> close();
    };
    } // namespace morvex
"""

OWN = """
    #include "data/store.h"
    namespace morvex {
    void Store::open()
    {
    }
    QString Store::Row::text() const
    {
        return {};
    }
    } // namespace morvex
"""

ELSEWHERE = """
    #include "data/store.h"
    namespace morvex {
    QCoro::Task<void> morvex::Store::close()
    {
        co_return;
    }
    } // namespace morvex
"""

LOCAL_AND_FREE = """
    #include "data/store.h"
    namespace morvex {
    namespace {
    class Helper {
    public:
        int run();
    };
    } // namespace
    int Helper::run()
    {
        return 1;
    }
    QString storage::fileName(const QString &dir)
    {
        return dir;
    }
    } // namespace morvex
"""


class ClassFiles(unittest.TestCase):
    def test_a_class_continued_in_another_file(self):
        code, out = run_on({"data/store.h": HEADER, "data/store.cpp": OWN,
                            "data/store_close.cpp": ELSEWHERE})
        self.assertEqual(code, 1)
        self.assertIn("data/store_close.cpp: defines members of Store", out)
        self.assertNotIn("data/store.cpp:", out)

    def test_own_file_private_part_local_classes_and_free_functions_pass(self):
        code, out = run_on({"data/store.h": HEADER, "data/store.cpp": OWN,
                            "data/store_impl.h": "#pragma once\n",
                            "data/other.cpp": LOCAL_AND_FREE})
        self.assertEqual(code, 0, out)

    def test_private_part_may_declare_what_its_cpp_implements(self):
        code, out = run_on({"data/store_impl.h": HEADER, "data/store.cpp": OWN + ELSEWHERE})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()

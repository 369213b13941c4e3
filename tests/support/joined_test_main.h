#pragma once

// Put before every file of a program that holds several tests (cmake/MorvexTesting.cmake, JOIN):
// QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN then register the file's test instead of
// defining main(). The test runs as its own main did: initMain(), the same application class,
// then the test object.

#include "joined_tests.h"
#include "std_metatypes.h"

#include <QtTest/qtest.h>

#ifndef QTEST_MAIN_WRAPPER
#error "Qt Test no longer builds its mains through QTEST_MAIN_WRAPPER: joined tests need a new hook"
#endif
#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    static int morvexJoinedMain_##TestObject(int argc, char *argv[])                              \
    {                                                                                              \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }                                                                                              \
    [[maybe_unused]] static const bool morvexJoined_##TestObject =                                 \
        ::morvex::test::joinTest(__FILE__, morvexJoinedMain_##TestObject);

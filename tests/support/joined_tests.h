#pragma once

// Test programs that hold several test files: each file's QTEST_MAIN registers its test under the
// file's name, and the program runs the one its first argument names (see joined_tests.cpp).

namespace morvex::test {

using JoinedMain = int (*)(int argc, char *argv[]);

// Registers the main of the test in sourceFile (its __FILE__); the test is named after the file.
bool joinTest(const char *sourceFile, JoinedMain main);

} // namespace morvex::test

#include "joined_tests.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, morvex::test::JoinedMain> &joinedTests()
{
    // Filled by the tests' static initialisers, in whatever order they run.
    static std::map<std::string, morvex::test::JoinedMain> tests;
    return tests;
}

std::string stemOf(const char *path)
{
    std::string name(path);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

} // namespace

bool morvex::test::joinTest(const char *sourceFile, JoinedMain main)
{
    const bool added = joinedTests().emplace(stemOf(sourceFile), main).second;
    if (!added)
        std::fprintf(stderr, "two joined tests are named %s\n", stemOf(sourceFile).c_str());
    return added;
}

// morvex_tests_x TEST [Qt Test arguments]: runs the test TEST with the arguments that follow.
int main(int argc, char *argv[])
{
    const auto &tests = joinedTests();
    const auto found = argc >= 2 ? tests.find(argv[1]) : tests.end();
    if (found == tests.end()) {
        std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]\ntests:\n", argv[0]);
        for (const auto &[name, main] : tests)
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    }
    // The program's name as the test's own program had it: the application's name (and with it
    // its test-mode folders) is the test's, so that two tests of one program never share them.
    std::string program(argv[0]);
    const auto slash = program.find_last_of('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + argv[1];
    std::vector<char *> args{program.data()};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}

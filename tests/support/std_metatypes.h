#pragma once

// Metatypes of Qt's and the standard library's types that the data tables of tests use. A joined
// test program reads this before each of its files (joined_test_main.h): a file that declares one
// of these after another file of its batch used the type as a metatype would not compile.

#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

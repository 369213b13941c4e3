#pragma once

#include <QString>

namespace morvex {

// Files that hold an account's data are the user's alone: folders 0700, files 0600 (on
// platforms with such modes; elsewhere the nearest the file system offers).

// Creates the folder (and its parents) when missing and restricts it to the owner.
bool makePrivateDirectory(const QString &dir);
// Creates an empty file when missing and restricts it to the owner; an existing one is
// restricted too. Programs that create their own companions of it (SQLite's log) copy its mode.
bool makePrivateFile(const QString &path);
// Restricts the file when it exists.
void restrictToOwner(const QString &path);

} // namespace morvex

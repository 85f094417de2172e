// Opens a local file with the program the system associates with its kind, or a
// folder in the file manager.
#pragma once

#include <QString>

namespace app {

// False when nothing was started: no program is registered for the file's kind
// (Windows says so before anything starts; there the shell would otherwise start
// and show nothing), or the system refused.
bool openWithAssociatedProgram(const QString &path);
// Whether the system names a program that opens files of path's kind. Always true
// where the system cannot tell before starting one (Linux hands it to xdg-open).
bool hasAssociatedProgram(const QString &path);
bool openFolderInFileManager(const QString &folder);

} // namespace app

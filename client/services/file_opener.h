// Opens a local file with the program the system associates with its kind, or a
// folder in the file manager.
#pragma once

#include <QString>

namespace app {

// False when the system refused. A kind without a program gets the system's own
// choice of one (Windows' "Open with"), as in the file manager.
bool openWithAssociatedProgram(const QString &path);
bool openFolderInFileManager(const QString &folder);

} // namespace app

// Opens a local file with the program the system associates with its kind, or a
// folder in the file manager.
#pragma once

#include <QString>

namespace app {

// False when nothing was started: no program is registered for the file's kind
// (Windows is asked not to offer its "Open with" choice, which would leave the
// client without an answer), or the system refused.
bool openWithAssociatedProgram(const QString &path);
bool openFolderInFileManager(const QString &folder);

} // namespace app

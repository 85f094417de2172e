// The names of the worker's temporary items in a capture folder, as the worker
// makes them (part of the protocol between the two, like its command line): the
// review and the upload leave them out, since a run may still be writing them, or
// a killed one left them half written.
#pragma once

#include <QString>

namespace app {

// Whether a file or folder name (the name alone) is one of the worker's temporary
// names: a file being written (".~gh", 16 lower-case hex digits, then nothing or
// "." and 1 to 16 ASCII letters or digits), a temporary folder (".notice-download-",
// ".invoice-download-", ".invoice-paged-" or ".invoice-parts-" and 16 lower-case hex
// digits), the lock file of either (its name and ".lock"), or an unfinished
// download (ending ".crdownload").
bool isWorkerTemporaryName(const QString &name);

} // namespace app

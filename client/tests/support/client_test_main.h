// The main() of client test programs that also run as Windows programs under wine.
// Qt and gtest alone, so that the Windows test programs use it too.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>

namespace app::testing {

// Runs the program's tests. Under wine the program's own folder is not the client's:
// Qt's plug-ins come from the install folder (QUILLMERE_TEST_CLIENT_FOLDER), as
// quillmere_view.exe finds them through its qt.conf. As under the client's host
// program, the application object lives as long as the process: the client's
// singletons outlive main().
inline int runClientTests(int &argc, char **argv)
{
    const QString folder = qEnvironmentVariable("QUILLMERE_TEST_CLIENT_FOLDER");
    if (!folder.isEmpty())
        QCoreApplication::addLibraryPath(folder + QStringLiteral("/data/plugins"));
    new QApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace app::testing

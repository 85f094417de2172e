// Writes one request-log line from the folder it is started in and prints the
// folder the log went to (an empty line when none), for the tests that run it as
// a user without write rights.
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

#include "services/request_log.h"
#include "services/request_log_folder.h"

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString line = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("probe");
    app::request_log::writeLog(line, QDateTime::currentDateTime());
    std::printf("%s\n", app::request_log::logFolder().toUtf8().constData());
    return 0;
}

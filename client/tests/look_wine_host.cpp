// Runs a Windows test program under wine and reads the X display's root window for
// it, as xwd -root does: what the user sees, taken by an X client and not through
// wine's own idea of the screen. The program asks with a line "quillmere-root-grab
// <n> <x> <y> <width> <height>" (device pixels) on its standard output; the answer
// is the PNG "root-<n>.png" in the folder named by QUILLMERE_ROOT_GRAB_DIR (as a Z:
// path for the program), put there whole under its final name. Every other line is
// passed through, and the exit code is the program's.
// Usage: look_wine_host <program.exe> [args...]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdio>

#include "support/root_window_pixels.h"

namespace {

// The root window's pixels of area as a PNG at path, whole or not at all.
bool saveRootPixels(const QRect &area, const QString &path)
{
    QString error;
    const QImage pixels = app::testing::rootWindowPixels(area, &error);
    if (pixels.isNull()) {
        std::fprintf(stderr, "look_wine_host: %s\n", qPrintable(error));
        return false;
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && pixels.save(&file, "PNG") && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: look_wine_host <program.exe> [args...]\n");
        return 2;
    }
    // This side reads the X display; the Windows Qt of the program has no such platform.
    // Qt sees none of the arguments, which are the program's.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    QTemporaryDir answers;
    if (!answers.isValid()) {
        std::fprintf(stderr, "look_wine_host: no folder for the grabs\n");
        return 2;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QUILLMERE_ROOT_GRAB_DIR"),
        QStringLiteral("Z:") + QString(answers.path()).replace(u'/', u'\\'));

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QRegularExpression request(
        QStringLiteral("^quillmere-root-grab (\\d+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)\\s*$"));
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] {
        while (program.canReadLine()) {
            const QByteArray line = program.readLine();
            const auto m = request.match(QString::fromUtf8(line));
            if (!m.hasMatch()) {
                std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                std::fflush(stdout);
                continue;
            }
            const QRect area(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                m.captured(5).toInt());
            const QString path = answers.filePath(QStringLiteral("root-%1.png").arg(m.captured(1)));
            // A grab that cannot be made leaves no file: the program's wait fails on it.
            if (!saveRootPixels(area, path))
                std::fprintf(stderr, "look_wine_host: no grab of the root window\n");
        }
    });
    int code = 1;
    QObject::connect(&program, &QProcess::finished, [&](int exitCode, QProcess::ExitStatus status) {
        const QByteArray rest = program.readAllStandardOutput();
        std::fwrite(rest.constData(), 1, size_t(rest.size()), stdout);
        std::fflush(stdout);
        code = status == QProcess::NormalExit ? exitCode : 1;
        QCoreApplication::quit();
    });
    QObject::connect(&program, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            std::fprintf(stderr, "look_wine_host: wine did not start\n");
            QCoreApplication::quit();
        }
    });
    program.start(QStringLiteral("wine"), args);
    QGuiApplication::exec();
    return code;
}

// Widget tests: one QApplication (offscreen unless the environment says otherwise)
// made before anything else touches Qt, fakes of the window services, and helpers
// to find widgets by text.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include "support/api_fixture.h"
#include "support/widget_lookup.h"
#include "window/window_services.h"

namespace app::testing {

class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "client_gui_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
};

inline ::testing::Environment *const guiEnvironment
    = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Records what it is asked to open.
class FakeUrlOpener : public UrlOpener
{
public:
    bool canLaunch(const QUrl &) const override { return canOpen; }
    bool launch(const QUrl &url) override
    {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    }
    bool canOpen = true;
    QStringList opened;
};

// The window as a record of what the client asked of it.
class FakeWindowHost : public WindowHost
{
public:
    void setTitleBarHidden() override { calls << "titleBarHidden"; }
    bool isFullScreen() const override { return fullScreen; }
    void leaveFullScreen() override
    {
        fullScreen = false;
        calls << "leaveFullScreen";
    }
    bool isMaximized() const override { return maximized; }
    void maximize() override
    {
        maximized = true;
        calls << "maximize";
    }
    void unmaximize() override
    {
        maximized = false;
        calls << "unmaximize";
    }
    bool isMinimized() const override { return minimized; }
    void minimize() override
    {
        minimized = true;
        calls << "minimize";
    }
    void restore() override
    {
        minimized = maximized = false;
        calls << "restore";
    }
    void setSize(const QSize &s) override
    {
        calls << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height());
    }
    void setMinimumSize(const QSize &s) override
    {
        calls << QStringLiteral("minimumSize %1x%2").arg(s.width()).arg(s.height());
    }
    void setPosition(const QPoint &p) override
    {
        calls << QStringLiteral("position %1,%2").arg(p.x()).arg(p.y());
    }
    void setBackgroundColor(const QColor &c) override
    {
        calls << QStringLiteral("background %1").arg(c.name(QColor::HexArgb));
    }
    void setSkipTaskbar(bool skip) override { calls << QStringLiteral("skipTaskbar %1").arg(skip); }
    void setPreventClose(bool on) override
    {
        preventClose = on;
        calls << QStringLiteral("preventClose %1").arg(on);
    }
    bool isPreventClose() const override { return preventClose; }
    void show() override
    {
        minimized = false;
        calls << "show";
    }
    void focus() override { calls << "focus"; }
    void startDragging() override { calls << "startDragging"; }
    void destroy() override { calls << "destroy"; }

    bool fullScreen = false;
    bool maximized = false;
    bool minimized = false;
    bool preventClose = false;
    QStringList calls;
};

// Sets or clears the test-mode variable for the life of the object.
class TestModeScope
{
public:
    explicit TestModeScope(bool on) : had_(qEnvironmentVariableIsSet("QUILLMERE_TEST_MODE"))
    {
        if (on)
            qputenv("QUILLMERE_TEST_MODE", "1");
        else
            qunsetenv("QUILLMERE_TEST_MODE");
    }
    ~TestModeScope()
    {
        if (had_)
            qputenv("QUILLMERE_TEST_MODE", "1");
        else
            qunsetenv("QUILLMERE_TEST_MODE");
    }

private:
    bool had_;
};

// Saves a grab for people to look at, as name.png in the folder that
// QUILLMERE_SHOTS names; without it, nothing is written.
inline void saveShot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLMERE_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(file)) << file.toStdString();
}

// The scale of the screen in the name of a shot: "100pct", "125pct", ...
inline QString scaleTag()
{
    const qreal ratio = qApp->devicePixelRatio();
    return QString::number(qRound(ratio * 100)) + QStringLiteral("pct");
}

} // namespace app::testing

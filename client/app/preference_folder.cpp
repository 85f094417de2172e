/*
 * Settles the organisation and application names that QSettings files are found under, and carries
 * an existing ini file over to new names. choosePreferenceFolder compares the wanted names with
 * the legacy ones, moves the file if they differ, and only then sets the names on the application.
 * A failed move puts the legacy names back in force.
 */
#include "app/preference_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>

namespace app {

namespace {

QString settingsPath(const PreferenceNames &names)
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, names.organisation, names.application)
        .fileName();
}

} // namespace

PreferenceNames legacyPreferenceNames()
{
    return {QStringLiteral("Quillmere"), QStringLiteral("Quillmere")};
}

// Names are taken as a pair: a blank organisation beside a filled application gives both legacy
// names, never a mixture.
PreferenceNames preferenceNames(const std::optional<PreferenceNames> &block)
{
    if (!block || block->organisation.trimmed().isEmpty() || block->application.trimmed().isEmpty())
        return legacyPreferenceNames();
    return {block->organisation.trimmed(), block->application.trimmed()};
}

bool adoptLegacyPreferences(const QString &legacy, const QString &target)
{
    // An existing target wins, so later starts never overwrite newer preferences with old ones.
    if (QFileInfo::exists(target) || !QFileInfo::exists(legacy))
        return true;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    if (QFile::rename(legacy, target))
        return true;
    // Another volume or a locked file: a whole copy first, the old one last.
    const QString partial = target + QStringLiteral(".partial");
    // QFile::copy refuses to overwrite, so a leftover partial file would block every later
    // attempt.
    QFile::remove(partial);
    if (!QFile::copy(legacy, partial) || !QFile::rename(partial, target)) {
        QFile::remove(partial);
        return false;
    }
    // The result is ignored because the target is already complete.
    QFile::remove(legacy);
    return true;
}

void choosePreferenceFolder(const std::optional<PreferenceNames> &block)
{
    const PreferenceNames legacy = legacyPreferenceNames();
    PreferenceNames names = preferenceNames(block);
    if (names != legacy && !adoptLegacyPreferences(settingsPath(legacy), settingsPath(names))) {
        std::fprintf(stderr, "preferences: cannot move %s to %s; using it where it is\n",
            qPrintable(QDir::toNativeSeparators(settingsPath(legacy))),
            qPrintable(QDir::toNativeSeparators(settingsPath(names))));
        names = legacy;
    }
    QCoreApplication::setOrganizationName(names.organisation);
    QCoreApplication::setApplicationName(names.application);
}

} // namespace app

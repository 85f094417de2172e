// Where the client keeps its preferences: the per-user folder named from the
// program's version block (company and product names), and the one move of
// preferences a user saved under the names the client used before.
#pragma once

#include <QString>
#include <optional>

namespace app {

// The names the preference file is put under (QSettings' organisation and
// application).
struct PreferenceNames
{
    QString organisation;
    QString application;
    friend bool operator==(const PreferenceNames &, const PreferenceNames &) = default;
};

// The names used before the version block named the folder, and still used by a
// program without one (the Linux client, test programs).
PreferenceNames legacyPreferenceNames();

// The version block's CompanyName and ProductName of the running program, when it
// has both; none elsewhere.
std::optional<PreferenceNames> versionBlockNames();

// The names from `block` when both are non-empty after trimming, else the legacy ones.
PreferenceNames preferenceNames(const std::optional<PreferenceNames> &block);

// Moves the preference file `legacy` to `target` when `target` does not exist yet:
// renamed, or copied under a temporary name, renamed into place and the old file
// removed. True when `target` holds the preferences afterwards or there was nothing
// to move; false (with `legacy` untouched) when they could not be moved.
bool adoptLegacyPreferences(const QString &legacy, const QString &target);

// Sets the application's names from the version block (`block`, the running
// program's own by default) and moves the preferences of the legacy names once;
// when they cannot be moved, the legacy names stay in use for this run, so nothing
// saved is lost. Call once the QApplication exists.
void choosePreferenceFolder(const std::optional<PreferenceNames> &block = versionBlockNames());

} // namespace app

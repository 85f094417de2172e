// The preference store on disk: an INI file in the per-user settings folder.
#pragma once

#include <QSettings>
#include <memory>

#include "services/preferences.h"

namespace app {

// Values are read strictly: a flag is the text "true" or "false", a number a
// decimal integer text, a text list a JSON array of texts; anything else reads
// as absent for that type. Every write reaches the file before the call returns,
// or writeError() says why it did not. A text or list item holding a lone UTF-16
// surrogate cannot be stored as it is: the write is refused, the stored value
// stays and writeError() names the key.
class SettingsPrefStore : public PrefStore
{
public:
    // The per-user INI file named by the application's organisation and name.
    SettingsPrefStore();
    // The INI file at path (tests, portable set-ups).
    explicit SettingsPrefStore(const QString &path);

    QString fileName() const { return settings_->fileName(); }

    std::optional<QString> getString(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    void setBool(const QString &key, bool value) override;
    void setInt(const QString &key, qint64 value) override;
    void setStringList(const QString &key, const QStringList &value) override;
    void remove(const QString &key) override;
    QString writeError() const override { return writeError_; }
    void clearWriteError() override { writeError_.clear(); }

private:
    void write(const QString &key, const QString &text);
    bool refusesUnstorable(const QString &key, const QStringList &texts);
    void noteWriteOutcome();
    std::unique_ptr<QSettings> settings_;
    QString writeError_;
};

} // namespace app

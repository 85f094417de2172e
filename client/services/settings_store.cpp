// The INI-backed preference store.
#include "services/settings_store.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "services/json_value.h"

namespace app {

SettingsPrefStore::SettingsPrefStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
        QCoreApplication::organizationName(), QCoreApplication::applicationName()))
{ }

SettingsPrefStore::SettingsPrefStore(const QString &path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat))
{ }

// Every value is written as a text, so a stored list or number never comes back
// as a different Qt type; a text with a comma stays one text.
std::optional<QString> SettingsPrefStore::getString(const QString &key) const
{
    const QVariant value = settings_->value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> SettingsPrefStore::getBool(const QString &key) const
{
    const auto text = getString(key);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SettingsPrefStore::getInt(const QString &key) const
{
    static const QRegularExpression integer(
        QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+")));
    const auto text = getString(key);
    if (!text || !integer.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QStringList> SettingsPrefStore::getStringList(const QString &key) const
{
    const auto text = getString(key);
    if (!text)
        return std::nullopt;
    const Json list = Json::parse(u8(*text), nullptr, false);
    if (!list.is_array())
        return std::nullopt;
    QStringList out;
    for (const Json &item : list) {
        if (!item.is_string())
            return std::nullopt;
        out << qstr(item.get<std::string>());
    }
    return out;
}

void SettingsPrefStore::setString(const QString &key, const QString &value)
{
    if (refusesUnstorable(key, {value}))
        return;
    write(key, value);
}

void SettingsPrefStore::setBool(const QString &key, bool value)
{
    write(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SettingsPrefStore::setInt(const QString &key, qint64 value)
{
    write(key, QString::number(value));
}

void SettingsPrefStore::setStringList(const QString &key, const QStringList &value)
{
    if (refusesUnstorable(key, value))
        return;
    Json list = Json::array();
    for (const QString &item : value)
        list.push_back(u8(item));
    write(key, qstr(list.dump()));
}

void SettingsPrefStore::write(const QString &key, const QString &text)
{
    // A QString variant: QSettings would otherwise split a text with commas on reading.
    settings_->setValue(key, QVariant(text));
    settings_->sync();
    noteWriteOutcome();
}

void SettingsPrefStore::remove(const QString &key)
{
    settings_->remove(key);
    settings_->sync();
    noteWriteOutcome();
}

// The file holds UTF-8: a lone UTF-16 surrogate would come back as another
// character, so such a text is refused and the stored value stays.
bool SettingsPrefStore::refusesUnstorable(const QString &key, const QStringList &texts)
{
    for (const QString &text : texts) {
        if (text.isValidUtf16())
            continue;
        if (writeError_.isEmpty())
            writeError_ = QStringLiteral("无法保存设置 ") + key
                + QStringLiteral("：文本含有无法存储的字符（不成对的 UTF-16 代理项）");
        return true;
    }
    return false;
}

void SettingsPrefStore::noteWriteOutcome()
{
    if (writeError_.isEmpty() && settings_->status() != QSettings::NoError)
        writeError_ = QStringLiteral("无法写入设置文件 ") + settings_->fileName();
}

} // namespace app

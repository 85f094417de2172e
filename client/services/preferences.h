#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

// The client's per-user key-value preference store. A value of the wrong type
// reads as absent.
class PrefStore
{
public:
    virtual ~PrefStore() = default;
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual void remove(const QString &key) = 0;
    // Why a write or removal since the last clearWriteError() did not reach
    // storage (the first such failure); empty when every one did.
    virtual QString writeError() const { return {}; }
    virtual void clearWriteError() { }
};

// Per-user protection of the stored tokens. protect() throws when it cannot
// protect (a token is never written in the clear); unprotect() gives none for
// a value it cannot read back.
class TokenProtector
{
public:
    virtual ~TokenProtector() = default;
    virtual QString protect(const QString &clear) const = 0;
    virtual std::optional<QString> unprotect(const QString &stored) const = 0;
};

namespace prefkeys {
inline const QString accessToken = QStringLiteral("accessToken");
inline const QString refreshToken = QStringLiteral("refreshToken");
inline const QString expires = QStringLiteral("expires");
inline const QString captureFinancialStandard = QStringLiteral("capture_financial_standard");
inline const QString captureVatFormType = QStringLiteral("capture_vat_form_type");
inline const QString crawlerAutoRetryEnabled = QStringLiteral("crawler_auto_retry_enabled");
inline const QString crawlerAutoRetryMaxRetries = QStringLiteral("crawler_auto_retry_max_retries");
} // namespace prefkeys

// A token as stored: protected text, unprotected on read; none when absent or
// unreadable.
std::optional<QString> readProtected(
    const PrefStore &store, const TokenProtector &protector, const QString &key);
void writeProtected(
    PrefStore &store, const TokenProtector &protector, const QString &key, const QString &clear);

} // namespace app
